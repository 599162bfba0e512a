# Makes the release package of a build with CPack, unpacks it, checks that
# it holds exactly the files it should, and uses it as a host would: builds
# a small C host against the header and each import library and runs it
# (under wine for the Win32 package), runs the packaged flthost, and on
# Linux builds the outside project with find_package against it. The
# example host is run as packaged; for Win32 its source is also built with
# MinGW against libtarflt.dll.a, with clang and lld against tarflt.lib, and
# with CMake's find_package, and each build is compared with flthost; and
# doc_host.c, which checks the claims of docs/hosting.md, runs against the DLL.
# For Win32 it also reads the version resources of tarflt.dll and
# flthost.exe as Windows does, checks the Windows README, and builds the
# plug-in and flthost twice more, in two other folders from two copies of
# the sources with SOURCE_DATE_EPOCH set: the two must be the same bytes.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DCPACK=... -DGENERATOR=...
#         -DC_COMPILER=... -DPACKAGE_NAME=... -DVERSION=... -DTARGET_WIN32=ON|OFF
#         -DBINDIR=... -DLIBDIR=... -DINCLUDEDIR=... -DDOCDIR=... -DARCHIVE=...
#         -DSAMPLES=... -DPROJECT_DIR=... -DTOOLCHAIN=... -DCONFIG=...
#         [-DEMULATOR=a|b] [-DCLANG=...] -P run_release_package_test.cmake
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
       ${LIBDIR}/tarflt.lib ${LIBDIR}/libtarflt.dll.a ${BINDIR}/list_extract.exe
       ${DOCDIR}/README.txt)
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

if(NOT TARGET_WIN32)
  return()
endif()

# ---- the Windows README: Windows line endings, the version, the shells
# (Read as bytes: file(READ) gives text with its CRs dropped.)
file(READ ${top}/${DOCDIR}/README.txt bytes HEX)
string(REGEX REPLACE "(..)" "\\1 " bytes "${bytes}")
string(REGEX MATCHALL "0a " line_feeds "${bytes}")
string(REGEX MATCHALL "0d 0a " line_ends "${bytes}")
list(LENGTH line_feeds feeds)
list(LENGTH line_ends ends)
if(feeds EQUAL 0 OR NOT feeds EQUAL ends OR NOT bytes MATCHES "0d 0a $")
  message(FATAL_ERROR "README.txt: ${feeds} lines, ${ends} of them end in CR LF (all must)")
endif()
file(READ ${top}/${DOCDIR}/README.txt readme)
foreach(part "tarflt ${VERSION}" "PowerShell" "cmd" "-C DIR" "nul .txt")
  string(FIND "${readme}" "${part}" at)
  if(at LESS 0)
    message(FATAL_ERROR "README.txt does not mention '${part}'")
  endif()
endforeach()

# ---- version resources, read as Windows reads them
run("building version_info" ${C_COMPILER} -std=c99 -municode -Wall -Werror
    ${SOURCE_DIR}/version_info.c -lversion -o ${WORK_DIR}/version_info.exe)
foreach(file ${BINDIR}/tarflt.dll ${BINDIR}/flthost.exe)
  run("the version resource of ${file}" ${emulator} ${WORK_DIR}/version_info.exe ${top}/${file})
  get_filename_component(name ${file} NAME)
  foreach(line "Fixed=${VERSION}.0/${VERSION}.0" "FileVersion=${VERSION}" "ProductVersion=${VERSION}"
               "ProductName=tarflt" "OriginalFilename=${name}" "LegalCopyright=Copyright")
    string(FIND "${run_output}" "${line}" at)
    if(at LESS 0)
      message(FATAL_ERROR "the version resource of ${file} lacks '${line}':\n${run_output}")
    endif()
  endforeach()
  if(NOT run_output MATCHES "FileDescription=[^\n]+" OR NOT run_output MATCHES "MIT licence")
    message(FATAL_ERROR "the version resource of ${file} lacks its description or licence:\n${run_output}")
  endif()
endforeach()

# ---- reproducible: two builds in other folders, from two copies of the
# sources, the same bytes; the build date and time from SOURCE_DATE_EPOCH
set(ENV{SOURCE_DATE_EPOCH} 1700000000)  # 2023-11-14 22:13:20 UTC
set(builds ${WORK_DIR}/repro-a ${WORK_DIR}/repro-in-a-longer-folder)
string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" build_dir_pattern "${BUILD_DIR}")
foreach(dir ${builds})
  file(MAKE_DIRECTORY ${dir}/src)
  # Everything but the repository and the build trees (this test's among them).
  file(COPY ${PROJECT_DIR}/ DESTINATION ${dir}/src PATTERN .git EXCLUDE REGEX "/build$" EXCLUDE
       REGEX "^${build_dir_pattern}$" EXCLUDE)
  run("configuring the build in ${dir}" ${CMAKE_COMMAND} -S ${dir}/src -B ${dir}/build
      -G ${GENERATOR} -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=${CONFIG}
      -DTARFLT_TESTS=OFF)
  run("building in ${dir}" ${CMAKE_COMMAND} --build ${dir}/build
      --target tarflt flthost tarflt_msvc_import_library)
endforeach()
list(GET builds 0 first)
list(GET builds 1 second)
foreach(file tarflt.dll flthost.exe tarflt.lib libtarflt.dll.a)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${first}/build/${file}
                  ${second}/build/${file} RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "two builds of the same sources in two folders give two different ${file}")
  endif()
endforeach()
run("flthost info of the reproducible build" ${emulator} ${first}/build/flthost.exe info)
if(NOT run_output MATCHES "built: +Nov 14 2023 22:13:20\n")
  message(FATAL_ERROR "the build date is not the one of SOURCE_DATE_EPOCH:\n${run_output}")
endif()
message(STATUS "two builds in two folders: the same tarflt.dll, flthost.exe and import libraries")
