# Test runs get a private runtime folder (XDG_RUNTIME_DIR, mode 0700 as Qt
# wants it): a session without a login manager, as under CI, has none.
set(QEXA_TEST_RUNTIME_DIR ${CMAKE_BINARY_DIR}/test-runtime)
file(MAKE_DIRECTORY ${QEXA_TEST_RUNTIME_DIR})
file(CHMOD ${QEXA_TEST_RUNTIME_DIR} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(QEXA_TEST_ENVIRONMENT "XDG_RUNTIME_DIR=${QEXA_TEST_RUNTIME_DIR}")
# The stand-in host plays a working core and a live peer for a user's run;
# the suite's tests are written against its plain in-memory core (raw
# translation keys, offline, a still peer, no files of its own), and a test
# of the working core removes this from its program's environment.
list(APPEND QEXA_TEST_ENVIRONMENT "QEXA_STAND_IN_PLAIN=1")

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
  # Discovery cannot pass a list-valued property through, so the labels (and
  # the environment) are set by a script that runs after the discovered tests
  # are defined.
  set(label_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${label_script}"
    "if(DEFINED ${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABELS}\" ENVIRONMENT \"${QEXA_TEST_ENVIRONMENT}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_script}")
endfunction()

# qexa_fuzz(NAME SOURCES ... [LIBS ...] LABELS area... [CORPUS dir])
# With QEXA_LIBFUZZER a libFuzzer program; otherwise the same entry point is
# driven over its seed corpus plus deterministic mutations, as a test with
# the label fuzz-smoke and the labels of its area.
function(qexa_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT F_LABELS)
    message(FATAL_ERROR "qexa_fuzz(${name}): give the area's LABELS")
  endif()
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
    set_tests_properties(${name} PROPERTIES LABELS "fuzz-smoke;${F_LABELS}" TIMEOUT 300 ENVIRONMENT "${QEXA_TEST_ENVIRONMENT}")
  endif()
endfunction()

# qexa_bench(NAME SOURCES ... [LIBS ...]): a Google Benchmark program (bench_*).
function(qexa_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
