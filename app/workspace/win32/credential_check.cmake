# The Windows credential layer, cross-compiled with mingw-w64 into a small check program that
# stores, reads and deletes a credential under Wine (in the launcher's Wine prefix).
find_program(ZR_MINGW_CXX x86_64-w64-mingw32-g++-posix)
if(NOT ZR_MINGW_CXX)
  message(WARNING "mingw-w64 not found: the Windows credential check is not built (scripts/setup installs it)")
  return()
endif()
set(ZR_CREDENTIAL_CHECK_EXE ${CMAKE_CURRENT_BINARY_DIR}/credential-check.exe)
add_custom_command(OUTPUT ${ZR_CREDENTIAL_CHECK_EXE}
  COMMAND ${ZR_MINGW_CXX} -std=c++20 -O1 -Wall -Wextra -Werror -DUNICODE -D_UNICODE -D_WIN32_WINNT=0x0601
          -I${CMAKE_SOURCE_DIR}/app
          ${CMAKE_CURRENT_SOURCE_DIR}/win32/credential_store.cpp ${CMAKE_CURRENT_SOURCE_DIR}/win32/credential_check.cpp
          -static -static-libgcc -static-libstdc++ -ladvapi32 -o ${ZR_CREDENTIAL_CHECK_EXE}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win32/credential_store.cpp ${CMAKE_CURRENT_SOURCE_DIR}/win32/credential_store.h
          ${CMAKE_CURRENT_SOURCE_DIR}/win32/credential_check.cpp
  COMMENT "Cross-compiling the Windows credential check")
add_custom_target(zr_credential_check ALL DEPENDS ${ZR_CREDENTIAL_CHECK_EXE})
add_test(NAME WorkspaceWindows.CredentialStoreUnderWine
  COMMAND sh ${CMAKE_SOURCE_DIR}/launcher/win32/wine_checks.sh ${ZR_CREDENTIAL_CHECK_EXE} ${CMAKE_BINARY_DIR}/launcher/wine)
set_tests_properties(WorkspaceWindows.CredentialStoreUnderWine PROPERTIES
  TIMEOUT 180 SKIP_RETURN_CODE 77 RESOURCE_LOCK zr_wine_prefix)
