# Helpers of the fuzz targets; included by both trees.
find_package(LibXml2 REQUIRED)
add_library(fuzz_support STATIC ${CMAKE_CURRENT_LIST_DIR}/fuzz_support.cpp ${CMAKE_CURRENT_LIST_DIR}/http_reply.cpp)
target_include_directories(fuzz_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(fuzz_support PUBLIC LibXml2::LibXml2)
