# Installs the build into a fresh prefix, builds the outside host project
# against it (find_package, then pkg-config by hand when present), and runs
# both builds and the installed flthost. Then the example host: the
# installed one, and its installed source built with find_package and with
# pkg-config, each compared with the installed flthost on the samples; and
# doc_host.c, which checks the claims of docs/hosting.md.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=...
#         -DC_COMPILER=... -DDOCDIR=... -DSAMPLES=... [-DCONFIG=...]
#         -P run_package_test.cmake
foreach(var BUILD_DIR SOURCE_DIR WORK_DIR GENERATOR C_COMPILER DOCDIR SAMPLES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_package_test: ${var} is not set")
  endif()
endforeach()
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)

set(config_args)
if(CONFIG)
  set(config_args --config ${CONFIG})
endif()
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} ${config_args})
foreach(file include/tarflt.h lib/cmake/tarflt/tarfltConfig.cmake lib/pkgconfig/tarflt.pc
        include/tarflt/memory.h lib/libtarflt_memory.a lib/pkgconfig/tarflt-memory.pc
        lib/pkgconfig/tarflt-shared.pc ${DOCDIR}/hosting.md ${DOCDIR}/examples/list_extract.c)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the install lacks ${file}")
  endif()
endforeach()

# The installed tree moves: the package files find their prefix themselves.
file(RENAME ${prefix} ${WORK_DIR}/moved)
set(prefix ${WORK_DIR}/moved)

run("configuring the outside project" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build
    -G ${GENERATOR} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_BUILD_TYPE=Release)
run("building the outside project" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run("the outside host" ${WORK_DIR}/build/outside_host)
if(NOT run_output MATCHES "^ok")
  message(FATAL_ERROR "the outside host said: ${run_output}")
endif()
message(STATUS "find_package(tarflt): the outside host loaded the plug-in")

find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  run("pkg-config" ${PKG_CONFIG} --cflags tarflt)
  string(STRIP "${run_output}" cflags)
  separate_arguments(cflags UNIX_COMMAND "${cflags}")
  run("pkg-config" ${PKG_CONFIG} --libs tarflt)
  string(STRIP "${run_output}" libs)
  separate_arguments(libs UNIX_COMMAND "${libs}")
  run("pkg-config" ${PKG_CONFIG} --variable=plugin tarflt)
  string(STRIP "${run_output}" plugin)
  if(NOT EXISTS ${plugin})
    message(FATAL_ERROR "pkg-config names a plug-in that is not there: ${plugin}")
  endif()
  run("compiling with pkg-config's flags" ${C_COMPILER} ${cflags}
      "-DOUTSIDE_PLUGIN=\"${plugin}\"" "-DOUTSIDE_PLUGIN_TARGET=\"${plugin}\""
      ${SOURCE_DIR}/outside_host.c -o ${WORK_DIR}/outside_host_pc ${libs})
  run("the pkg-config host" ${WORK_DIR}/outside_host_pc)
  message(STATUS "pkg-config tarflt: the host built from its flags loaded the plug-in")
endif()

# The installed flthost finds the installed plug-in by itself.
file(GLOB flthost ${prefix}/bin/flthost*)
if(flthost)
  run("the installed flthost" ${flthost} info)
  if(NOT run_output MATCHES "1806")
    message(FATAL_ERROR "the installed flthost info said: ${run_output}")
  endif()
  message(STATUS "the installed flthost found the installed plug-in")
endif()

# ---- the example host: installed, and built from its installed source
include(${CMAKE_CURRENT_LIST_DIR}/example_host.cmake)
set(emulator "")
set(flthost ${prefix}/bin/flthost)
check_example_host("the installed list_extract" ${prefix}/bin/list_extract ${flthost} ${SAMPLES} QUICK)
run("configuring the installed example" ${CMAKE_COMMAND} -S ${prefix}/${DOCDIR}/examples
    -B ${WORK_DIR}/example -G ${GENERATOR} -DCMAKE_C_COMPILER=${C_COMPILER}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run("building the installed example" ${CMAKE_COMMAND} --build ${WORK_DIR}/example)
check_example_host("list_extract (find_package)" ${WORK_DIR}/example/list_extract ${flthost} ${SAMPLES})
if(PKG_CONFIG)
  run("pkg-config" ${PKG_CONFIG} --cflags --libs tarflt-shared tarflt-memory)
  string(STRIP "${run_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run("pkg-config" ${PKG_CONFIG} --variable=libdir tarflt-shared)
  string(STRIP "${run_output}" libdir)
  run("compiling the example with pkg-config's flags" ${C_COMPILER} -std=c99 -Wall -Wextra
      -Werror ${prefix}/${DOCDIR}/examples/list_extract.c ${flags} -Wl,-rpath,${libdir}
      -o ${WORK_DIR}/list_extract_pc)
  check_example_host("list_extract (pkg-config)" ${WORK_DIR}/list_extract_pc ${flthost} ${SAMPLES} QUICK)

  # The host written from docs/hosting.md: it loads the plug-in and checks
  # what the document promises.
  run("pkg-config" ${PKG_CONFIG} --cflags --libs tarflt tarflt-memory)
  string(STRIP "${run_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run("compiling the host of the document" ${C_COMPILER} -std=c99 -Wall -Wextra -Werror
      ${SOURCE_DIR}/doc_host.c ${flags} -o ${WORK_DIR}/doc_host)
  run("the host of the document" ${WORK_DIR}/doc_host ${plugin} ${SAMPLES})
  if(NOT run_output MATCHES "^ok")
    message(FATAL_ERROR "the host of the document said: ${run_output}")
  endif()
  message(STATUS "the host of the document: ok")
endif()
