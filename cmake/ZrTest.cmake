# One GoogleTest binary per folder, discovered by ctest. Widget tests run offscreen.
# PLAIN: a test without the toolkit (GoogleTest's own main).
# ABANDONS_COROUTINES: windows closed in the middle of their start-up leave suspended
# flows behind on purpose (resuming them would touch the closed window), which the
# leak checker would report.
function(zr_add_test name)
  cmake_parse_arguments(T "PLAIN;ABANDONS_COROUTINES" "" "SOURCES;LIBS" ${ARGN})
  set(leaks 1)
  if(T_ABANDONS_COROUTINES)
    set(leaks 0)
  endif()
  add_executable(${name} ${T_SOURCES})
  if(T_PLAIN)
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} zr_test_main GTest::gtest GTest::gmock)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=${leaks}:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1"
               TIMEOUT 120)
endfunction()
