# The main-loop helpers and the descriptor and process counts come from the test support library;
# the runs use the bundled engine, which must be built first.
target_link_libraries(engine_lifecycle PRIVATE vantrel_testing)
if(TARGET vantrel-studio-api)
  add_dependencies(engine_lifecycle vantrel-studio-api)
endif()
