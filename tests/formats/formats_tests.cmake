# flthost against GNU tar and bsdtar: a Python script makes archives with the
# tools at test time (long names, pax records, base-256 numbers, hard links,
# sparse files), plain and through compress, and compares the listing and
# the extraction of every archive with what GNU tar lists and extracts. It
# runs the Win32 build under CMAKE_CROSSCOMPILING_EMULATOR; without GNU tar
# it skips.
find_package(Python3 COMPONENTS Interpreter QUIET)
if(TARGET flthost AND Python3_Interpreter_FOUND
   AND (NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR))
  set(tarflt_formats_emulator "")
  if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "|" tarflt_formats_emulator)
  endif()
  add_test(NAME formats
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/test_formats.py)
  set_tests_properties(formats PROPERTIES
    ENVIRONMENT "FLTHOST=$<TARGET_FILE:flthost>;FORMATS_WORK=${CMAKE_CURRENT_BINARY_DIR}/formats-work;FLTHOST_EMULATOR=${tarflt_formats_emulator}"
    TIMEOUT 900
    SKIP_RETURN_CODE 77)
endif()
