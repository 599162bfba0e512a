# The installed package used from an outside project. Native builds only:
# the outside host dlopens the plug-in (and an instrumented plug-in would not
# load into an uninstrumented host).
if(NOT CMAKE_CROSSCOMPILING AND NOT WIN32 AND NOT TARFLT_SANITIZE AND TARGET flthost)
  add_test(NAME package
    COMMAND ${CMAKE_COMMAND}
      -DBUILD_DIR=${PROJECT_BINARY_DIR}
      -DSOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/package-test
      -DGENERATOR=${CMAKE_GENERATOR}
      -DC_COMPILER=${CMAKE_C_COMPILER}
      -DCONFIG=$<CONFIG>
      -DDOCDIR=${TARFLT_DOC_INSTALL_DIR}
      -DSAMPLES=${PROJECT_SOURCE_DIR}/samples
      -P ${CMAKE_CURRENT_LIST_DIR}/run_package_test.cmake)
  set_tests_properties(package PROPERTIES TIMEOUT 300)
endif()

# The release package (cmake/package.cmake) made, unpacked and used: natively
# and, for the Win32 build, under wine. Not for sanitizer builds, whose
# programs need their run-time.
if(NOT TARFLT_SANITIZE AND TARGET flthost AND DEFINED TARFLT_PACKAGE_NAME
   AND (NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR))
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "|" tarflt_package_emulator)
  # The Win32 package is also built against with clang and lld.
  find_program(TARFLT_CLANG NAMES clang)
  if(WIN32)
    set(tarflt_package_win32 ON)
  else()
    set(tarflt_package_win32 OFF)
  endif()
  add_test(NAME release_package
    COMMAND ${CMAKE_COMMAND}
      -DBUILD_DIR=${PROJECT_BINARY_DIR}
      -DSOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/release-package-test
      -DCPACK=${CMAKE_CPACK_COMMAND}
      -DGENERATOR=${CMAKE_GENERATOR}
      -DC_COMPILER=${CMAKE_C_COMPILER}
      -DEMULATOR=${tarflt_package_emulator}
      -DPACKAGE_NAME=${TARFLT_PACKAGE_NAME}
      -DVERSION=${PROJECT_VERSION}
      -DTARGET_WIN32=${tarflt_package_win32}
      -DBINDIR=${CMAKE_INSTALL_BINDIR}
      -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
      -DINCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR}
      -DDOCDIR=${TARFLT_DOC_INSTALL_DIR}
      -DARCHIVE=${PROJECT_SOURCE_DIR}/tests/data/tar/gnu-ustar.tar.Z
      -DSAMPLES=${PROJECT_SOURCE_DIR}/samples
      -DCLANG=${TARFLT_CLANG}
      -P ${CMAKE_CURRENT_LIST_DIR}/run_release_package_test.cmake)
  set_tests_properties(release_package PROPERTIES TIMEOUT 600)
endif()
