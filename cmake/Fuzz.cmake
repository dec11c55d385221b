# quorvel_fuzz_target(NAME SOURCES ... DEPS ...): a libFuzzer entry point
# (LLVMFuzzerTestOneInput). Every build gets NAME_replay, a test that runs the
# stored corpus in fuzz/corpus/NAME through it; with QUORVEL_FUZZ=ON (clang)
# NAME itself is built as a libFuzzer binary. The libraries it links are
# instrumented too: QUORVEL_FUZZ adds -fsanitize=fuzzer-no-link to all code
# (top-level CMakeLists.txt); scripts/fuzz.sh check keeps that so.
function(quorvel_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_replay ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(${name}_replay PRIVATE ${ARG_DEPS})
  add_test(NAME ${name}_replay COMMAND ${name}_replay ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  if(QUORVEL_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  endif()
endfunction()
