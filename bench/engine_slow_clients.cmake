# The engine runs as a child through the test support library; the staged engine must be built.
target_link_libraries(engine_slow_clients PRIVATE vantrel_testing)
if(TARGET vantrel-studio-api)
  add_dependencies(engine_slow_clients vantrel-studio-api)
endif()
