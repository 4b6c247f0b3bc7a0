# The literal transforms, shared by the distance tests (as oracle) and the benchmarks (as baseline).
include_guard(GLOBAL)
add_library(tortuosity_distance_reference STATIC
            ${CMAKE_CURRENT_LIST_DIR}/reference_transforms.cpp
            ${CMAKE_CURRENT_LIST_DIR}/metric_reference.cpp)
target_include_directories(tortuosity_distance_reference PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tortuosity_distance_reference PUBLIC tortuosity_containers
                      PRIVATE tortuosity_warnings)
