# lumiq_add_test(name [QT] [SOURCES more.cpp ...] LIBS lib1 lib2 [LABELS l1 l2])
# declares one test executable whose cases run under ctest. A test of
# tests/<folder> is named <folder>_<thing>_test and its source is the file of
# that folder named <Thing>Test.cpp, case and underscores aside
# (core_status_probe_test: StatusProbeTest.cpp, app_csetting_test:
# CSettingTest.cpp); SOURCES adds more files. QT tests run on the offscreen
# platform and use Qt Test's own main; the others are GoogleTest cases.
find_package(GTest REQUIRED)
include(GoogleTest)

# The source of test name in the calling folder; a wrong name stops the configure.
function(lumiq_test_source name out)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(NOT name MATCHES "^${folder}_([a-z0-9_]+)_test$")
    message(FATAL_ERROR "${name}: a test of tests/${folder} is named ${folder}_<thing>_test")
  endif()
  string(REPLACE "_" "" wanted "${CMAKE_MATCH_1}test.cpp")
  file(GLOB sources RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(source ${sources})
    string(TOLOWER "${source}" lower)
    if(lower STREQUAL wanted)
      set(${out} ${source} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${name}: tests/${folder} has no source named like ${wanted}")
endfunction()

function(lumiq_add_test name)
  cmake_parse_arguments(T "QT" "" "SOURCES;LIBS;LABELS" ${ARGN})
  lumiq_test_source(${name} source)
  add_executable(${name} ${source} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} lumiq_testsupport Threads::Threads)
  target_compile_definitions(${name} PRIVATE LUMIQ_BINARY_DIR="${CMAKE_BINARY_DIR}")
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
