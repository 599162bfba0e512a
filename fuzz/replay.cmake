# Replays the kept fuzz inputs as ordinary tests, with whatever compiler
# this build uses (g++, clang, the mingw cross compiler under wine). Each
# harness is linked with a plain main (replay_main.cpp) instead of libFuzzer
# and run over fuzz/corpus/<target>/ and fuzz/regressions/<target>/.
# Included from tests/CMakeLists.txt once tarflt_test_support exists.
set(TARFLT_FUZZ_DIR ${PROJECT_SOURCE_DIR}/fuzz)
foreach(target fuzz_host fuzz_decoder)
  add_executable(${target}_replay ${TARFLT_FUZZ_DIR}/${target}.cpp
    ${TARFLT_FUZZ_DIR}/replay_main.cpp)
  target_include_directories(${target}_replay PRIVATE ${TARFLT_FUZZ_DIR})
  target_link_libraries(${target}_replay PRIVATE tarflt_test_support tarflt_core)
  target_compile_options(${target}_replay PRIVATE ${TARFLT_WARNINGS})
  if(WIN32)
    target_link_options(${target}_replay PRIVATE -static -static-libgcc -static-libstdc++)
  endif()
  add_test(NAME replay_${target}
    COMMAND ${target}_replay ${TARFLT_FUZZ_DIR}/corpus/${target}
      ${TARFLT_FUZZ_DIR}/regressions/${target})
endforeach()
