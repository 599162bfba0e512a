# Makes the release package of a build with CPack, unpacks it, checks that
# it holds exactly the files it should, and uses it as a host would: builds
# a small C host against the header and each import library and runs it
# (under wine for the Win32 package), runs the packaged flthost, and on
# Linux builds the outside project with find_package against it. The
# example host is run as packaged; for Win32 its source is also built with
# MinGW against libtarflt.dll.a, with clang and lld against tarflt.lib, and
# with CMake's find_package, and each build is compared with flthost; and
# doc_host.c, which checks the claims of docs/hosting.md, runs against the DLL.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DCPACK=... -DGENERATOR=...
#         -DC_COMPILER=... -DPACKAGE_NAME=... -DVERSION=... -DTARGET_WIN32=ON|OFF
#         -DBINDIR=... -DLIBDIR=... -DINCLUDEDIR=... -DDOCDIR=... -DARCHIVE=...
#         -DSAMPLES=... [-DEMULATOR=a|b] [-DCLANG=...] -P run_release_package_test.cmake
foreach(var BUILD_DIR SOURCE_DIR WORK_DIR CPACK GENERATOR C_COMPILER PACKAGE_NAME VERSION
            BINDIR LIBDIR INCLUDEDIR DOCDIR ARCHIVE SAMPLES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_release_package_test: ${var} is not set")
  endif()
endforeach()
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/unpacked)

include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)

# ---- the package: its name, its files and nothing else
run("cpack" ${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/out)
if(TARGET_WIN32)
  set(package ${WORK_DIR}/out/${PACKAGE_NAME}.zip)
else()
  set(package ${WORK_DIR}/out/${PACKAGE_NAME}.tar.gz)
endif()
if(NOT EXISTS ${package})
  file(GLOB made ${WORK_DIR}/out/*)
  message(FATAL_ERROR "cpack made no ${package} (it made: ${made})")
endif()
run("unpacking ${package}" ${CMAKE_COMMAND} -E chdir ${WORK_DIR}/unpacked
    ${CMAKE_COMMAND} -E tar xf ${package})
set(top ${WORK_DIR}/unpacked/${PACKAGE_NAME})
if(NOT IS_DIRECTORY ${top})
  message(FATAL_ERROR "the package has no top folder ${PACKAGE_NAME}")
endif()

set(expected ${INCLUDEDIR}/tarflt.h ${LIBDIR}/cmake/tarflt/tarfltConfig.cmake
    ${LIBDIR}/cmake/tarflt/tarfltConfigVersion.cmake ${LIBDIR}/pkgconfig/tarflt.pc
    ${DOCDIR}/README.md ${DOCDIR}/LICENSE)
# The host developer's kit (cmake/install_kit.cmake).
list(APPEND expected ${INCLUDEDIR}/tarflt/memory.h ${LIBDIR}/pkgconfig/tarflt-memory.pc
     ${LIBDIR}/pkgconfig/tarflt-shared.pc ${DOCDIR}/hosting.md ${DOCDIR}/examples/CMakeLists.txt
     ${DOCDIR}/examples/list_extract.c)
if(TARGET_WIN32)
  list(APPEND expected ${BINDIR}/tarflt.dll ${BINDIR}/flthost.exe ${LIBDIR}/tarflt.def
       ${LIBDIR}/tarflt.lib ${LIBDIR}/libtarflt.dll.a ${BINDIR}/list_extract.exe)
else()
  list(APPEND expected ${LIBDIR}/libtarflt.so ${BINDIR}/flthost ${LIBDIR}/libtarflt_memory.a
       ${BINDIR}/list_extract)
endif()
list(TRANSFORM expected REPLACE "^\\./" "")
list(SORT expected)
file(GLOB_RECURSE held LIST_DIRECTORIES false RELATIVE ${top} ${top}/*)
list(SORT held)
if(NOT held STREQUAL expected)
  string(REPLACE ";" "\n  " held_text "${held}")
  string(REPLACE ";" "\n  " expected_text "${expected}")
  message(FATAL_ERROR "the package holds\n  ${held_text}\nbut should hold\n  ${expected_text}")
endif()
file(READ ${top}/${LIBDIR}/pkgconfig/tarflt.pc pc)
if(NOT pc MATCHES "\nVersion: ${VERSION}\n")
  message(FATAL_ERROR "tarflt.pc does not give the version ${VERSION}:\n${pc}")
endif()
message(STATUS "${PACKAGE_NAME}: ${held}")

# ---- the packaged flthost: its version, and a listing with the plug-in it finds
set(flthost ${top}/${BINDIR}/flthost)
if(TARGET_WIN32)
  set(flthost ${flthost}.exe)
endif()
run("flthost --version" ${emulator} ${flthost} --version)
if(NOT run_output MATCHES "^flthost ${VERSION}\n")
  message(FATAL_ERROR "the packaged flthost says it is '${run_output}', not ${VERSION}")
endif()
run("flthost list" ${emulator} ${flthost} list ${ARCHIVE})
if(NOT run_output MATCHES "\n[0-9]+ files?\n$")
  message(FATAL_ERROR "the packaged flthost listed:\n${run_output}")
endif()

# ---- hosts built against the package
function(check_host what program)
  run("${what}" ${emulator} ${program} ${ARGN})
  if(NOT run_output MATCHES "^ok")
    message(FATAL_ERROR "${what} said: ${run_output}")
  endif()
  message(STATUS "${what}: ok")
endfunction()

if(TARGET_WIN32)
  # Programs beside tarflt.dll find it there. The MSVC import library is
  # read by the GNU linker too: a link against it proves its names.
  run("linking with libtarflt.dll.a" ${C_COMPILER} -std=c99 -Wall -Werror -I${top}/${INCLUDEDIR}
      ${SOURCE_DIR}/linked_host.c -L${top}/${LIBDIR} -ltarflt -o ${top}/${BINDIR}/linked_mingw.exe)
  check_host("the host linked with libtarflt.dll.a" ${top}/${BINDIR}/linked_mingw.exe)
  run("linking with tarflt.lib" ${C_COMPILER} -std=c99 -Wall -Werror -I${top}/${INCLUDEDIR}
      ${SOURCE_DIR}/linked_host.c ${top}/${LIBDIR}/tarflt.lib -o ${top}/${BINDIR}/linked_msvc.exe)
  check_host("the host linked with tarflt.lib" ${top}/${BINDIR}/linked_msvc.exe)
else()
  run("linking with libtarflt.so" ${C_COMPILER} -std=c99 -Wall -Werror -I${top}/${INCLUDEDIR}
      ${SOURCE_DIR}/linked_host.c -L${top}/${LIBDIR} -ltarflt -Wl,-rpath,${top}/${LIBDIR}
      -o ${WORK_DIR}/linked_host)
  check_host("the host linked with libtarflt.so" ${WORK_DIR}/linked_host)
  run("configuring the outside project" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/outside
      -G ${GENERATOR} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${top}
      -DCMAKE_BUILD_TYPE=Release)
  run("building the outside project" ${CMAKE_COMMAND} --build ${WORK_DIR}/outside)
  check_host("the outside host (find_package)" ${WORK_DIR}/outside/outside_host)
endif()

# ---- the example host, as packaged and (Win32) built from the package
include(${CMAKE_CURRENT_LIST_DIR}/example_host.cmake)
set(example ${top}/${DOCDIR}/examples/list_extract.c)
if(TARGET_WIN32)
  check_example_host("the packaged list_extract.exe" ${top}/${BINDIR}/list_extract.exe ${flthost}
                     ${SAMPLES} QUICK)
  run("building list_extract with libtarflt.dll.a" ${C_COMPILER} -std=c99 -Wall -Wextra -Werror
      -I${top}/${INCLUDEDIR} ${example} -L${top}/${LIBDIR} -ltarflt
      -o ${top}/${BINDIR}/list_extract_mingw.exe)
  check_example_host("list_extract (MinGW, libtarflt.dll.a)" ${top}/${BINDIR}/list_extract_mingw.exe
                     ${flthost} ${SAMPLES})
  # clang and lld for the same target, against the MSVC import library; the
  # C run-time and libgcc are MinGW's.
  if(NOT CLANG)
    message(FATAL_ERROR "clang is needed to build against tarflt.lib (scripts/install-deps)")
  endif()
  run("the MinGW libgcc" ${C_COMPILER} -print-libgcc-file-name)
  string(STRIP "${run_output}" libgcc)
  get_filename_component(libgcc_dir ${libgcc} DIRECTORY)
  run("building list_extract with clang, lld and tarflt.lib" ${CLANG} --target=i686-w64-mingw32
      -fuse-ld=lld -std=c99 -Wall -Wextra -Werror -I${top}/${INCLUDEDIR} ${example}
      ${top}/${LIBDIR}/tarflt.lib -L${libgcc_dir} -o ${top}/${BINDIR}/list_extract_lld.exe)
  check_example_host("list_extract (clang and lld, tarflt.lib)" ${top}/${BINDIR}/list_extract_lld.exe
                     ${flthost} ${SAMPLES} QUICK)
  # find_package with a host's own toolchain file: tarflt::shared gives the
  # DLL and its import library, tarflt::memory the header.
  file(WRITE ${WORK_DIR}/toolchain.cmake
    "set(CMAKE_SYSTEM_NAME Windows)\nset(CMAKE_C_COMPILER ${C_COMPILER})\n")
  run("configuring the packaged example for Win32" ${CMAKE_COMMAND} -S ${top}/${DOCDIR}/examples
      -B ${WORK_DIR}/example -G ${GENERATOR} -DCMAKE_TOOLCHAIN_FILE=${WORK_DIR}/toolchain.cmake
      -DCMAKE_PREFIX_PATH=${top} -DCMAKE_BUILD_TYPE=Release)
  run("building the packaged example for Win32" ${CMAKE_COMMAND} --build ${WORK_DIR}/example)
  file(RENAME ${WORK_DIR}/example/list_extract.exe ${top}/${BINDIR}/list_extract_cmake.exe)
  check_example_host("list_extract (find_package, Win32)" ${top}/${BINDIR}/list_extract_cmake.exe
                     ${flthost} ${SAMPLES} QUICK)
  # The host written from docs/hosting.md, loading the DLL beside it.
  run("building the host of the document" ${C_COMPILER} -std=c99 -Wall -Wextra -Werror
      -I${top}/${INCLUDEDIR} ${SOURCE_DIR}/doc_host.c -o ${top}/${BINDIR}/doc_host.exe)
  check_host("the host of the document" ${top}/${BINDIR}/doc_host.exe tarflt.dll ${SAMPLES})
else()
  check_example_host("the packaged list_extract" ${top}/${BINDIR}/list_extract ${flthost} ${SAMPLES}
                     QUICK)
endif()
