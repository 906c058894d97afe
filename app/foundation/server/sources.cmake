target_sources(zr_foundation PRIVATE ${CMAKE_CURRENT_LIST_DIR}/server_config.cpp)
list(APPEND ZR_FOUNDATION_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_config_test.cpp)
