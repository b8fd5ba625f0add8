# Fails when the program BINARY needs a Qt shared library (a DT_NEEDED entry libQt*).
find_program(READELF_EXE NAMES readelf REQUIRED)
execute_process(COMMAND ${READELF_EXE} -d ${BINARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${BINARY}")
endif()
if(dynamic MATCHES "libQt")
  message(FATAL_ERROR "${BINARY} links a Qt library; the console core must not")
endif()
