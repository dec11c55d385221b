# quorvel_library(NAME SOURCES ... DEPS ...): static library q_NAME, headers
# included as "NAME/foo.h" from src/.
function(quorvel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(q_${name} STATIC ${ARG_SOURCES})
  target_include_directories(q_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(q_${name} PUBLIC ${ARG_DEPS})
endfunction()

# quorvel_test(NAME SOURCES ... DEPS ... [LABELS ...]): a GoogleTest binary
# registered with CTest. Label "concurrent" marks tests that also run under TSan.
function(quorvel_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT
      "QUORVEL_SOURCE_DIR=${PROJECT_SOURCE_DIR};QUORVEL_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# quorvel_headers_of(TARGET IMPORTED): compiles TARGET against the headers of
# the imported library IMPORTED without linking it; TARGET opens the library
# itself on first use (see src/dynlib). Where libraries are linked statically
# (QUORVEL_LINK_STATIC, the Windows build), TARGET links IMPORTED instead and
# takes the entry points from it.
function(quorvel_headers_of target imported)
  if(QUORVEL_LINK_STATIC)
    target_link_libraries(${target} PUBLIC ${imported})
    return()
  endif()
  # Read now: imported targets of pkg_check_modules are visible only in the
  # directory that made them, and TARGET's users live elsewhere.
  get_target_property(dirs ${imported} INTERFACE_INCLUDE_DIRECTORIES)
  get_target_property(options ${imported} INTERFACE_COMPILE_OPTIONS)
  if(dirs)
    target_include_directories(${target} PUBLIC ${dirs})
  endif()
  if(options)
    target_compile_options(${target} PUBLIC ${options})
  endif()
endfunction()
