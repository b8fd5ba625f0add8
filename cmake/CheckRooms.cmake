# The include order of the server's rooms, run as a build step:
#   cmake -DROOT=<orvandel dir> -DROOMS=<room|room|...> -DSTAMP=<file> -P CheckRooms.cmake
# ROOMS lists the rooms bottom first (ORV_ROOMS of orvandel/CMakeLists.txt). A file belongs to the
# longest room that is a folder prefix of its path; a file directly in orvandel/ to the room ".".
# A quoted include is resolved as the compiler finds it in this tree: beside the including file,
# then from orvandel/, then from orvandel/pkgupdatemodule/. An include that resolves to a file of a
# room above the including file's room fails the build, naming the file and the include; so does
# a source file in no room. Includes of files outside orvandel/ are not looked at.
string(REPLACE "|" ";" rooms "${ROOMS}")

include(${CMAKE_CURRENT_LIST_DIR}/Rooms.cmake)

file(GLOB_RECURSE files RELATIVE "${ROOT}" "${ROOT}/*.h" "${ROOT}/*.hpp" "${ROOT}/*.cpp")
list(SORT files)
set(faults "")
foreach(f IN LISTS files)
  orv_room_of_path("${f}" "${rooms}" from)
  if(from STREQUAL "")
    list(APPEND faults "orvandel/${f}: lies in no room: add its folder to ORV_ROOMS in orvandel/CMakeLists.txt")
    continue()
  endif()
  list(FIND rooms "${from}" from_at)
  get_filename_component(dir "${f}" DIRECTORY)
  file(STRINGS "${ROOT}/${f}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" inc "${line}")
    set(target "")
    foreach(base IN ITEMS "${dir}" "" "pkgupdatemodule")
      if(base STREQUAL "")
        set(cand "${inc}")
      else()
        set(cand "${base}/${inc}")
      endif()
      get_filename_component(abs "${ROOT}/${cand}" ABSOLUTE)
      if(EXISTS "${abs}" AND NOT IS_DIRECTORY "${abs}")
        file(RELATIVE_PATH target "${ROOT}" "${abs}")
        break()
      endif()
    endforeach()
    if(target STREQUAL "" OR target MATCHES "^\\.\\./")
      continue()
    endif()
    orv_room_of_path("${target}" "${rooms}" to)
    if(to STREQUAL "" OR to STREQUAL from)
      continue()
    endif()
    list(FIND rooms "${to}" to_at)
    if(to_at GREATER from_at)
      list(APPEND faults
        "orvandel/${f}: #include \"${inc}\" reaches up from room ${from} to room ${to} (orvandel/${target})")
    endif()
  endforeach()
endforeach()

if(faults)
  list(LENGTH faults n)
  string(REPLACE ";" "\n  " text "${faults}")
  message(FATAL_ERROR "Room order broken (${n}): a room may include only the rooms below it; "
    "the order is ORV_ROOMS in orvandel/CMakeLists.txt, and a call upward goes through an "
    "interface in orvandel/services/ wired by the start-up table.\n  ${text}\n")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
