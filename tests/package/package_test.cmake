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
      -P ${CMAKE_CURRENT_LIST_DIR}/run_package_test.cmake)
  set_tests_properties(package PROPERTIES TIMEOUT 300)
endif()
