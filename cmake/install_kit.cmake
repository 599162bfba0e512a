# The host developer's kit, installed beside the plug-in (install.cmake
# includes this file last):
#
#   include/tarflt/memory.h      memory handles for an ExtractRequest
#   lib/libtarflt_memory.a       their implementation (not on Win32, where
#                                the header calls the kernel)
#   bin/list_extract             the example host, and its source with a
#   DOC/examples/                CMakeLists.txt that builds it against the
#                                installed package (DOC is share/doc/tarflt,
#                                or the prefix itself on Win32)
#   DOC/hosting.md               the contract between host and plug-in
#   lib/pkgconfig/tarflt-memory.pc   the memory layer
#   lib/pkgconfig/tarflt-shared.pc   the plug-in as a library to link
#
# The CMake package (tarfltConfig.cmake) gives tarflt::memory and
# tarflt::shared for the same two.
install(FILES ${PROJECT_SOURCE_DIR}/include/tarflt/memory.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarflt)
if(NOT WIN32)
  install(TARGETS tarflt_memory ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# The installed example finds the plug-in it links in the library folder.
file(RELATIVE_PATH tarflt_bin_to_lib
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
if(NOT WIN32)
  set_target_properties(list_extract PROPERTIES INSTALL_RPATH "$ORIGIN/${tarflt_bin_to_lib}")
endif()
install(TARGETS list_extract RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/hosting.md DESTINATION ${TARFLT_DOC_INSTALL_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/list_extract.c
  ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
  DESTINATION ${TARFLT_DOC_INSTALL_DIR}/examples)

if(WIN32)
  set(TARFLT_PC_MEMORY_LIBS "")
else()
  set(TARFLT_PC_MEMORY_LIBS "-L\${libdir} -ltarflt_memory")
endif()
foreach(pc tarflt-memory tarflt-shared)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
