option(ORV_BUILD_TESTS "Build the GoogleTest suites" ON)
option(ORV_BUILD_BENCH "Build the benchmarks" ON)
option(ORV_FUZZ "Build the fuzz targets with clang's libFuzzer (clang only)" OFF)
set(ORV_SANITIZE "" CACHE STRING "Sanitizers: empty, 'address,undefined' or 'thread'")
option(ORV_WERROR "Treat warnings as errors" OFF)

add_compile_options(-Wall -Wextra)
if(ORV_WERROR)
  add_compile_options(-Werror)
endif()

# The system's texts are GBK bytes, as on the wire and in the database; sources are UTF-8.
# GB18030 encodes every GBK character with the same bytes, and unlike GBK it can also
# encode the few non-GBK literals inside the C++ standard headers (<chrono> has one).
# clang only knows UTF-8 as execution charset, so the clang fuzz build keeps UTF-8 literals.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-finput-charset=UTF-8> $<$<COMPILE_LANGUAGE:CXX>:-fexec-charset=GB18030>)
endif()

if(ORV_SANITIZE)
  add_compile_options(-fsanitize=${ORV_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ORV_SANITIZE})
  # ThreadSanitizer does not model a standalone fence (GCC warns at each): the warning stays in
  # sight, but does not stop the build, so that the rest can be checked.
  if(ORV_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-error=tsan)
  endif()
endif()
if(ORV_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Versions reported by the programs (in place of the Windows version resource).
add_compile_definitions(
  ORV_FILE_VERSION="${PROJECT_VERSION}.0"
  ORV_PRODUCT_VERSION="${PROJECT_VERSION}.0")
