# quorvel_fuzz_target(NAME SOURCES ... DEPS ...): a libFuzzer entry point
# (LLVMFuzzerTestOneInput). Every build gets NAME_replay, a test that runs the
# stored corpus through it; with QUORVEL_FUZZ=ON (clang) NAME itself is built
# as a libFuzzer binary. The libraries it links are instrumented too:
# QUORVEL_FUZZ adds -fsanitize=fuzzer-no-link to all code (top-level
# CMakeLists.txt); scripts/fuzz.sh check keeps that so.
#
# The stored corpus is one archive, fuzz/corpus/NAME.tar.xz (thousands of
# small files would weigh on every checkout). The target NAME_corpus unpacks
# it into the build tree, fuzz/corpus/NAME, again whenever the archive
# changes; NAME_replay and NAME depend on it. A missing archive or one without
# inputs makes the replay test fail rather than pass on nothing.
#
# The Windows build has no fuzz targets: neither the fuzzers nor the replays.
function(quorvel_fuzz_target name)
  if(WIN32)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(archive ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name}.tar.xz)
  set(corpus ${PROJECT_BINARY_DIR}/fuzz/corpus/${name})
  set(stamp ${PROJECT_BINARY_DIR}/fuzz/corpus/${name}.stamp)
  if(EXISTS ${archive})
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${corpus}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${corpus}
      COMMAND ${CMAKE_COMMAND} -E chdir ${corpus} ${CMAKE_COMMAND} -E tar xf ${archive}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${archive}
      COMMENT "Unpacking the stored corpus of ${name}"
      VERBATIM)
    add_custom_target(${name}_corpus DEPENDS ${stamp})
  else()
    # No stale copy from an earlier unpack may stand in for it.
    message(WARNING "${name}: no stored corpus at ${archive}; ${name}_replay will fail")
    file(REMOVE_RECURSE ${corpus})
    file(REMOVE ${stamp})
    add_custom_target(${name}_corpus)
  endif()
  # Configure again when an archive appears or goes (the folder's entries
  # change), so that neither a stale unpacked copy nor a build error stands in
  # for the test's failure.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/corpus)
  add_executable(${name}_replay ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(${name}_replay PRIVATE ${ARG_DEPS})
  add_dependencies(${name}_replay ${name}_corpus)
  add_test(NAME ${name}_replay COMMAND ${name}_replay ${corpus})
  if(QUORVEL_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    add_dependencies(${name} ${name}_corpus)
  endif()
endfunction()
