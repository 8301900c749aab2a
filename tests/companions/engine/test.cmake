# The engine tests run the built program as a child process, so they need its path and version
# and must be built after it.
target_compile_definitions(${VANTREL_TEST_TARGET} PRIVATE
  VANTREL_ENGINE_BINARY="$<TARGET_FILE:vantrel-studio-api>"
  VANTREL_ENGINE_VERSION="$<TARGET_PROPERTY:vantrel-studio-api,VANTREL_ENGINE_VERSION>"
)
add_dependencies(${VANTREL_TEST_TARGET} vantrel-studio-api)
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(${VANTREL_TEST_TARGET} PRIVATE nlohmann_json::nlohmann_json)
