# End-to-end tests of the flthost command: a Python script runs the built
# program on archives that GNU tar, bsdtar and compress make at test time;
# parts whose tool is missing skip.
include(${CMAKE_CURRENT_LIST_DIR}/../flthost_script_test.cmake)
tarflt_add_flthost_script_test(cli ${CMAKE_CURRENT_LIST_DIR}/test_flthost.py FLTHOST_WORK)
