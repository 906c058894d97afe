# One GoogleTest binary per folder, discovered by ctest. Widget tests run offscreen.
# PLAIN: a test without the toolkit (GoogleTest's own main).
# ABANDONS_COROUTINES: windows closed in the middle of their start-up leave suspended
# flows behind on purpose (resuming them would touch the closed window), which the
# leak checker would report.
function(zr_add_test name)
  cmake_parse_arguments(T "PLAIN;ABANDONS_COROUTINES" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_ABANDONS_COROUTINES)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/app/testing/no_leak_check.cpp)
  endif()
  if(T_PLAIN)
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} zr_test_main GTest::gtest GTest::gmock)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
               TIMEOUT 120)
endfunction()
