target_link_libraries(${name} PRIVATE vantrel_web)
