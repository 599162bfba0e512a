# flthost against GNU tar and bsdtar: a Python script makes archives with the
# tools at test time (long names, pax records, base-256 numbers, hard links,
# sparse files), plain and through compress, and compares the listing and
# the extraction of every archive with what GNU tar lists and extracts;
# without GNU tar it skips.
include(${CMAKE_CURRENT_LIST_DIR}/../flthost_script_test.cmake)
tarflt_add_flthost_script_test(formats ${CMAKE_CURRENT_LIST_DIR}/test_formats.py FORMATS_WORK)
