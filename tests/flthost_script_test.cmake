# tarflt_add_flthost_script_test(NAME SCRIPT WORK_VARIABLE): a Python script
# that runs the built flthost (under CMAKE_CROSSCOMPILING_EMULATOR for the
# Win32 build), told where flthost is, where to work (in WORK_VARIABLE) and
# which emulator to run it under. Exit status 77 means skipped.
find_package(Python3 COMPONENTS Interpreter QUIET)
function(tarflt_add_flthost_script_test name script workVariable)
  if(NOT TARGET flthost OR NOT Python3_Interpreter_FOUND
     OR (CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR))
    return()
  endif()
  set(emulator "")
  if(CMAKE_CROSSCOMPILING)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "|" emulator)
  endif()
  add_test(NAME ${name} COMMAND ${Python3_EXECUTABLE} ${script})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "FLTHOST=$<TARGET_FILE:flthost>;${workVariable}=${CMAKE_CURRENT_BINARY_DIR}/${name}-work;FLTHOST_EMULATOR=${emulator}"
    TIMEOUT 900
    SKIP_RETURN_CODE 77)
endfunction()
