# One GoogleTest binary per folder, discovered by ctest. Widget tests run offscreen.
# PLAIN: a test without the toolkit (GoogleTest's own main).
function(zr_add_test name)
  cmake_parse_arguments(T "PLAIN" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # Tests of the module's libraries precompile its heavy headers and GoogleTest's.
  set(module_libs ${T_LIBS})
  list(FILTER module_libs INCLUDE REGEX "^zr_")
  if(module_libs AND NOT T_PLAIN)
    zr_precompile(${name})
    target_precompile_headers(${name} PRIVATE <gtest/gtest.h>)
    target_link_libraries(${name} PRIVATE QCoro6::Core nlohmann_json::nlohmann_json)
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

# The headers that dominate compile time: the toolkit, coroutines and JSON.
function(zr_precompile target)
  target_precompile_headers(${target} PRIVATE
    <string> <vector> <memory> <functional> <optional>
    <QObject> <QWidget> <QString>
    <nlohmann/json.hpp>
    <qcoro/qcorotask.h>)
endfunction()
