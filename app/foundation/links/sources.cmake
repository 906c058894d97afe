target_sources(zr_foundation PRIVATE ${CMAKE_CURRENT_LIST_DIR}/link_args.cpp ${CMAKE_CURRENT_LIST_DIR}/deep_links.cpp)
target_link_libraries(zr_foundation PUBLIC corvidex_links)
list(APPEND ZR_FOUNDATION_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/link_args_test.cpp
     ${CMAKE_CURRENT_LIST_DIR}/deep_links_test.cpp)
# A test starts the runner as a later start of the product.
cmake_language(DEFER CALL add_dependencies foundation_tests corvidex)
