# lumiq_add_test(name SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l1 l2] [QT])
# declares one GoogleTest executable whose cases run under ctest. QT tests run
# on the offscreen platform and use Qt Test's own main.
find_package(GTest REQUIRED)
include(GoogleTest)

set(LUMIQ_TEST_DATA_DIR ${CMAKE_SOURCE_DIR}/tests/data)

function(lumiq_add_test name)
  cmake_parse_arguments(T "QT" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} lumiq_testsupport Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    LUMIQ_TEST_DATA_DIR="${LUMIQ_TEST_DATA_DIR}"
    LUMIQ_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(T_QT)
    target_link_libraries(${name} PRIVATE Qt6::Test)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LUMIQ_SERVICES=http://127.0.0.1:9"
      LABELS "gui;${T_LABELS}" TIMEOUT 300)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
    set(props TIMEOUT 300)
    if(T_LABELS)
      list(APPEND props LABELS "${T_LABELS}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
  endif()
endfunction()
