# qexa_test(NAME SOURCES ... [LIBS ...] [LABELS ...])
# One GoogleTest program; every test case runs in a process of its own, since
# the process-wide records are created once.
function(qexa_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60)
  # Discovery cannot pass a list-valued property through, so the labels are
  # set by a script that runs after the discovered tests are defined.
  set(label_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${label_script}"
    "if(DEFINED ${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_script}")
endfunction()

# qexa_fuzz(NAME SOURCES ... [LIBS ...] [CORPUS dir] [LABELS ...])
# With QEXA_LIBFUZZER a libFuzzer program; otherwise the same entry point is
# driven over its seed corpus plus deterministic mutations (label fuzz-smoke).
function(qexa_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  if(QEXA_LIBFUZZER)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${name} PRIVATE qexa_fuzz_driver)
    if(NOT F_CORPUS)
      set(F_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
    endif()
    add_test(NAME ${name} COMMAND ${name} ${F_CORPUS})
    set(labels fuzz-smoke ${F_LABELS})
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 300)
  endif()
endfunction()

# qexa_bench(NAME SOURCES ... [LIBS ...]): a Google Benchmark program (bench_*).
function(qexa_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
