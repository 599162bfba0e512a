# Toolchain for the 32-bit Windows build: the mingw-w64 i686 cross compiler,
# its -posix variant (std::thread and friends, which GoogleTest needs),
# with libgcc, libstdc++ and winpthread linked statically so that tarflt.dll
# and the test programs run with no DLL beside them: they import KERNEL32.dll
# and the system's C run-time, msvcrt.dll, only. Tests run under wine through
# CMAKE_CROSSCOMPILING_EMULATOR.
#
#   cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
#   cmake --build build/win32 && ctest --test-dir build/win32
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(TARFLT_MINGW_TRIPLE i686-w64-mingw32)
find_program(TARFLT_MINGW_CC NAMES ${TARFLT_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(TARFLT_MINGW_CXX NAMES ${TARFLT_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(TARFLT_MINGW_RC NAMES ${TARFLT_MINGW_TRIPLE}-windres)
set(CMAKE_C_COMPILER ${TARFLT_MINGW_CC})
set(CMAKE_CXX_COMPILER ${TARFLT_MINGW_CXX})
if(TARFLT_MINGW_RC)
  set(CMAKE_RC_COMPILER ${TARFLT_MINGW_RC})
endif()

# Look for libraries and packages of the target only: a native GoogleTest or
# Google Benchmark must never be picked up by the cross build (the tests
# then build GoogleTest from its sources).
set(CMAKE_FIND_ROOT_PATH /usr/${TARFLT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program and the DLL carry libgcc, libstdc++ and winpthread inside.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Programs built here run under wine, through a wrapper that keeps a private
# prefix inside the build directory and quiets wine's debug output.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run ${CMAKE_BINARY_DIR}/wineprefix)
