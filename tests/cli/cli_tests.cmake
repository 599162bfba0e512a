# End-to-end tests of the flthost command: a Python script runs the built
# program (under CMAKE_CROSSCOMPILING_EMULATOR for the Win32 build) on
# archives that GNU tar, bsdtar and compress make at test time; parts whose
# tool is missing skip.
find_package(Python3 COMPONENTS Interpreter QUIET)
if(TARGET flthost AND Python3_Interpreter_FOUND
   AND (NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR))
  set(tarflt_cli_emulator "")
  if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "|" tarflt_cli_emulator)
  endif()
  add_test(NAME cli
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/test_flthost.py)
  set_tests_properties(cli PROPERTIES
    ENVIRONMENT "FLTHOST=$<TARGET_FILE:flthost>;FLTHOST_WORK=${CMAKE_CURRENT_BINARY_DIR}/cli-work;FLTHOST_EMULATOR=${tarflt_cli_emulator}"
    TIMEOUT 900
    SKIP_RETURN_CODE 77)
endif()
