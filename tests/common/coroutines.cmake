# Temporaries around co_await with both task types we use (QCoro tasks and
# Asio awaitables): the forms the code relies on destroy every object once.
qexa_test(common_coroutine_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/coroutine_temporaries_test.cpp
  LIBS Qt6::Core QCoro6::Core Boost::headers
  LABELS coroutines unit)
