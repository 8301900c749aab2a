# The agent bridge's tests run the reference engine's mcp-install, so it must be built first.
if(TARGET vantrel-studio-api)
  target_compile_definitions(${VANTREL_TEST_TARGET} PRIVATE VANTREL_REFERENCE_ENGINE="$<TARGET_FILE:vantrel-studio-api>")
  add_dependencies(${VANTREL_TEST_TARGET} vantrel-studio-api)
else()
  target_compile_definitions(${VANTREL_TEST_TARGET} PRIVATE
    VANTREL_REFERENCE_ENGINE="${VANTREL_RESOURCES_STAGE}/engine/vantrel-studio-api")
endif()
