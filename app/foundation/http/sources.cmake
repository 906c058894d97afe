target_sources(zr_foundation PRIVATE ${CMAKE_CURRENT_LIST_DIR}/http_service.cpp)
target_link_libraries(zr_foundation PUBLIC Qt6::Network)
list(APPEND ZR_FOUNDATION_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_service_test.cpp)
# The tests talk to the standard API's loopback stand-in.
cmake_language(DEFER CALL target_link_libraries foundation_tests PRIVATE zr_api_service)
