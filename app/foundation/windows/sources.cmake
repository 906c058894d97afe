list(APPEND ZR_FOUNDATION_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/windows_test.cpp)
target_sources(zr_foundation PRIVATE ${CMAKE_CURRENT_LIST_DIR}/connect.cpp)
