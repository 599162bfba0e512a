# Release packages, made by CPack from the installed tree (install.cmake):
#
#   cmake --build BUILD --target package
#
# gives BUILD/tarflt-VERSION-win32.zip from the Win32 build and
# BUILD/tarflt-VERSION-Linux.tar.gz from a native Linux build, each with one
# top folder of the same name and a .sha256 beside it. The version is the
# project() version, as everywhere else (flthost --version, the CMake
# package, tarflt.pc). Programs and the plug-in are stripped.
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(TARFLT_PACKAGE_SYSTEM win32)
else()
  set(CPACK_GENERATOR TGZ)
  set(TARFLT_PACKAGE_SYSTEM ${CMAKE_SYSTEM_NAME})
endif()
set(TARFLT_PACKAGE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${TARFLT_PACKAGE_SYSTEM})

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "the tarflt authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Archive stream filter plug-in for viewer hosts: tar archives, plain or compress .Z")
set(CPACK_SYSTEM_NAME ${TARFLT_PACKAGE_SYSTEM})
set(CPACK_PACKAGE_FILE_NAME ${TARFLT_PACKAGE_NAME})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
include(CPack)
