# The Windows program, cross-compiled with mingw-w64 as its own CMake project, so that none of this
# build's flags (sanitizers, ccache launcher, warnings) reach it. Its two checks run under ctest.
include(ExternalProject)

find_program(ZR_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(ZR_MINGW_OBJDUMP x86_64-w64-mingw32-objdump)
if(NOT ZR_MINGW_CXX OR NOT ZR_MINGW_OBJDUMP)
  message(WARNING "mingw-w64 not found: ZantorRemoteReadyAssist.exe is not built (scripts/setup installs it)")
  return()
endif()

get_target_property(ZR_NLOHMANN_INCLUDE nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
list(GET ZR_NLOHMANN_INCLUDE 0 ZR_NLOHMANN_INCLUDE)
set(ZR_WINDOWS_DIR ${CMAKE_CURRENT_BINARY_DIR}/windows)
set(ZR_WINDOWS_EXE ${ZR_WINDOWS_DIR}/ZantorRemoteReadyAssist.exe)
set(ZR_WINDOWS_TEST_EXE ${ZR_WINDOWS_DIR}/ZantorRemoteReadyAssist-testbuild.exe)
set(ZR_WINDOWS_CHECKS_EXE ${ZR_WINDOWS_DIR}/ZantorRemoteReadyAssist-winechecks.exe)
set(ZR_WINDOWS_ARGS
  -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_SOURCE_DIR}/win32/mingw-toolchain.cmake
  -DCMAKE_BUILD_TYPE=Release
  -DZR_READYASSIST_ORIGIN=${ZR_READYASSIST_ORIGIN}
  -DZR_READYASSIST_PACKAGE_DIR=${ZR_READYASSIST_PACKAGE_DIR}
  -DZR_NLOHMANN_INCLUDE_DIR=${ZR_NLOHMANN_INCLUDE}
  -DPython3_EXECUTABLE=${Python3_EXECUTABLE})
if(CCACHE_PROGRAM)
  list(APPEND ZR_WINDOWS_ARGS -DCMAKE_C_COMPILER_LAUNCHER=${CCACHE_PROGRAM} -DCMAKE_CXX_COMPILER_LAUNCHER=${CCACHE_PROGRAM})
endif()

ExternalProject_Add(zr_readyassist_windows
  SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/win32
  BINARY_DIR ${ZR_WINDOWS_DIR}
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS ${ZR_WINDOWS_ARGS}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${ZR_WINDOWS_EXE} ${ZR_WINDOWS_TEST_EXE} ${ZR_WINDOWS_CHECKS_EXE})

add_test(NAME LauncherWindows.ImportsExistOnWindows7
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/win32/check_imports.py ${ZR_MINGW_OBJDUMP}
          ${ZR_WINDOWS_EXE} ${CMAKE_CURRENT_SOURCE_DIR}/win32/win7_imports.txt)
add_test(NAME LauncherWindows.StartsUnderWine
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/win32/wine_smoke.sh ${ZR_WINDOWS_EXE} ${ZR_WINDOWS_TEST_EXE}
          ${CMAKE_CURRENT_BINARY_DIR}/wine $<TARGET_FILE:zr_ready_assist_service_main> ${ZR_READY_ASSIST_CERT_DIR})
set_tests_properties(LauncherWindows.StartsUnderWine PROPERTIES
  TIMEOUT 300 SKIP_RETURN_CODE 77 RESOURCE_LOCK zr_wine_prefix)
add_test(NAME LauncherWindows.HostileInputUnderWine
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/win32/wine_checks.sh ${ZR_WINDOWS_CHECKS_EXE} ${CMAKE_CURRENT_BINARY_DIR}/wine)
set_tests_properties(LauncherWindows.HostileInputUnderWine PROPERTIES
  TIMEOUT 180 SKIP_RETURN_CODE 77 RESOURCE_LOCK zr_wine_prefix)
