# The engine tests run the built program as a child process, so they need its path and version
# and must be built after it.
if(TARGET vantrel-studio-api)
  target_compile_definitions(${VANTREL_TEST_TARGET} PRIVATE
    VANTREL_ENGINE_BINARY="$<TARGET_FILE:vantrel-studio-api>"
    VANTREL_ENGINE_VERSION="$<TARGET_PROPERTY:vantrel-studio-api,VANTREL_ENGINE_VERSION>")
  add_dependencies(${VANTREL_TEST_TARGET} vantrel-studio-api)
else()
  # The build bundles another engine program; these tests describe the reference engine only.
  target_compile_definitions(${VANTREL_TEST_TARGET} PRIVATE
    VANTREL_ENGINE_BINARY="${VANTREL_RESOURCES_STAGE}/engine/vantrel-studio-api"
    VANTREL_ENGINE_VERSION="${VANTREL_VERSION}")
  list(APPEND VANTREL_TEST_PROPERTIES DISABLED TRUE)
endif()
target_link_libraries(${VANTREL_TEST_TARGET} PRIVATE nlohmann_json::nlohmann_json)
