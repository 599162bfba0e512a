# Installation: header, plug-in, flthost, CMake package, pkg-config, and
# on Win32 the import libraries.
#
# `cmake --install` gives a prefix that an outside host builds against:
# include/tarflt.h, the plug-in (lib/libtarflt.so, or bin/tarflt.dll beside
# flthost.exe), bin/flthost, lib/cmake/tarflt (find_package(tarflt)) and
# lib/pkgconfig/tarflt.pc. Both package files locate the prefix relative to
# themselves, so an installed tree can be moved. On Win32, lib/ also holds
# tarflt.def and two import libraries for hosts that link the plug-in
# instead of loading it: libtarflt.dll.a for MinGW (written by the linker)
# and tarflt.lib for MSVC (written by dlltool from the .def). The README
# and the LICENSE go to the prefix itself on Win32, else to share/doc/tarflt.
# The memory layer for hosts, the example host and their package entries
# are in install_kit.cmake. The release packages (package.cmake) are this
# tree.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
set(TARFLT_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/tarflt)
if(WIN32)
  set(TARFLT_PLUGIN_INSTALL_PATH ${CMAKE_INSTALL_BINDIR}/tarflt.dll)
else()
  set(TARFLT_PLUGIN_INSTALL_PATH ${CMAKE_INSTALL_LIBDIR}/libtarflt.so)
endif()
set(TARFLT_FLTHOST_INSTALL_PATH ${CMAKE_INSTALL_BINDIR}/flthost${CMAKE_EXECUTABLE_SUFFIX})
install(FILES ${PROJECT_SOURCE_DIR}/include/tarflt.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS tarflt
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(WIN32)
  # The names of the .def, undecorated: dlltool gives them the leading
  # underscore of the 32-bit C calling convention, as MSVC looks them up
  # (_FltGetRtns, __imp__FltGetRtns).
  find_program(TARFLT_DLLTOOL NAMES ${CMAKE_DLLTOOL} i686-w64-mingw32-dlltool dlltool REQUIRED)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(tarflt_dlltool_machine i386)
  else()
    set(tarflt_dlltool_machine i386:x86-64)
  endif()
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/tarflt.lib
    COMMAND ${TARFLT_DLLTOOL} -m ${tarflt_dlltool_machine} -d ${PROJECT_SOURCE_DIR}/src/tarflt.def
      -D tarflt.dll -l ${PROJECT_BINARY_DIR}/tarflt.lib
    DEPENDS ${PROJECT_SOURCE_DIR}/src/tarflt.def
    COMMENT "Writing the MSVC import library tarflt.lib")
  add_custom_target(tarflt_msvc_import_library ALL DEPENDS ${PROJECT_BINARY_DIR}/tarflt.lib)
  install(FILES ${PROJECT_BINARY_DIR}/tarflt.lib ${PROJECT_SOURCE_DIR}/src/tarflt.def
    DESTINATION ${CMAKE_INSTALL_LIBDIR})
  set(TARFLT_DOC_INSTALL_DIR .)
else()
  set(TARFLT_DOC_INSTALL_DIR ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${TARFLT_DOC_INSTALL_DIR})
if(TARGET flthost)
  # An installed flthost finds the plug-in in the library folder when it is
  # not beside it.
  file(RELATIVE_PATH TARFLT_PLUGIN_RELDIR
    ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
  target_compile_definitions(flthost PRIVATE TARFLT_PLUGIN_RELDIR="${TARFLT_PLUGIN_RELDIR}")
  install(TARGETS flthost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tarfltConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tarfltConfig.cmake
  INSTALL_DESTINATION ${TARFLT_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR TARFLT_PLUGIN_INSTALL_PATH TARFLT_FLTHOST_INSTALL_PATH)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tarfltConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tarfltConfig.cmake ${PROJECT_BINARY_DIR}/tarfltConfigVersion.cmake
  DESTINATION ${TARFLT_INSTALL_CMAKEDIR})
file(RELATIVE_PATH TARFLT_PC_TO_PREFIX
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" TARFLT_PC_TO_PREFIX "${TARFLT_PC_TO_PREFIX}")
if(CMAKE_DL_LIBS)
  set(TARFLT_PC_LIBS "-l${CMAKE_DL_LIBS}")
else()
  set(TARFLT_PC_LIBS "")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/tarflt.pc.in ${PROJECT_BINARY_DIR}/tarflt.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tarflt.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
include(${PROJECT_SOURCE_DIR}/cmake/install_kit.cmake)
