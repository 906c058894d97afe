# Precompiled headers: one for every library of the module and one for every test binary,
# each built once and reused. A reused header is valid only where the compiler sees the
# same flags and every macro it was built with, so each user links the same toolkit set
# as the header's owner; macros a user adds on top are fine.
add_library(zr_toolkit INTERFACE)
target_link_libraries(zr_toolkit INTERFACE Qt6::Widgets Qt6::Network Qt6::Svg QCoro6::Core QCoro6::Network
                                           nlohmann_json::nlohmann_json)

set(ZR_PCH_HEADERS
  <string> <vector> <map> <memory> <functional> <optional> <chrono>
  <QObject> <QPointer> <QWidget> <QString> <QLoggingCategory>
  <nlohmann/json.hpp>
  <qcoro/qcorotask.h>)

# Libraries are position-independent; the owner is one too.
add_library(zr_pch STATIC ${CMAKE_SOURCE_DIR}/cmake/pch_owner.cpp)
target_link_libraries(zr_pch PUBLIC zr_toolkit)
target_precompile_headers(zr_pch PRIVATE ${ZR_PCH_HEADERS})

# Test binaries are executables (position-independent executables), so their header has an
# executable as its owner. The toolkit's test library stays out of it: it defines a folder
# of its own in every test binary, which the header would then have to match.
add_executable(zr_test_pch ${CMAKE_SOURCE_DIR}/cmake/test_pch_owner.cpp)
target_link_libraries(zr_test_pch PRIVATE zr_toolkit GTest::gtest GTest::gmock)
target_precompile_headers(zr_test_pch PRIVATE ${ZR_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
# Test code itself needs no speed: optimising it less takes a third off its compile time.
# The libraries under test keep their optimisation. At this level the compiler's
# maybe-uninitialized analysis misreads std::optional members, so test code goes without it.
set(ZR_TEST_OPTIMISE $<$<NOT:$<CONFIG:Debug>>:-O1> $<$<AND:$<NOT:$<CONFIG:Debug>>,$<CXX_COMPILER_ID:GNU>>:-Wno-maybe-uninitialized>)
target_compile_options(zr_test_pch PRIVATE ${ZR_TEST_OPTIMISE})

# A library of the module: it compiles against the shared header.
function(zr_precompile target)
  target_link_libraries(${target} PUBLIC zr_toolkit)
  target_precompile_headers(${target} REUSE_FROM zr_pch)
endfunction()

# One GoogleTest binary per folder, discovered by ctest. Widget tests run offscreen.
# PLAIN: a test without the toolkit (GoogleTest's own main). SERIAL: tests that drive windows on
# a display of their own by the window system's input run one at a time, alone.
function(zr_add_test name)
  cmake_parse_arguments(T "PLAIN;SERIAL" "" "SOURCES;LIBS" ${ARGN})
  set(serial)
  if(T_SERIAL)
    set(serial RUN_SERIAL TRUE)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${ZR_APP_INCLUDES})
  if(T_PLAIN)
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} zr_toolkit Qt6::Test zr_test_main GTest::gtest GTest::gmock)
    target_precompile_headers(${name} REUSE_FROM zr_test_pch)
  endif()
  target_compile_options(${name} PRIVATE ${ZR_TEST_OPTIMISE})
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
               TIMEOUT 120 ${serial})
endfunction()
