# The desktop files go through the desktop's own validators, and the Debian package is built with
# CPack from the staged tree (so the app and the engine must be built first) and unpacked.
add_dependencies(${VANTREL_TEST_TARGET} vantrel-studio)
if(TARGET vantrel-studio-api)
  add_dependencies(${VANTREL_TEST_TARGET} vantrel-studio-api)
endif()
target_compile_definitions(${VANTREL_TEST_TARGET} PRIVATE VANTREL_BUILD_DIR="${CMAKE_BINARY_DIR}")
target_link_libraries(${VANTREL_TEST_TARGET} PRIVATE nlohmann_json::nlohmann_json)
set(VANTREL_TEST_TIMEOUT 300)
