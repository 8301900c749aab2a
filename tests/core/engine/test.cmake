# The supervisor's tests run the reference engine the way the app does, so it must be built first.
# When the build bundles another engine program, that one is what the app runs and what they use.
if(TARGET vantrel-studio-api)
  target_compile_definitions(${VANTREL_TEST_TARGET} PRIVATE VANTREL_REFERENCE_ENGINE="$<TARGET_FILE:vantrel-studio-api>")
  add_dependencies(${VANTREL_TEST_TARGET} vantrel-studio-api)
else()
  target_compile_definitions(${VANTREL_TEST_TARGET} PRIVATE
    VANTREL_REFERENCE_ENGINE="${VANTREL_RESOURCES_STAGE}/engine/vantrel-studio-api")
endif()
# One case waits out the full 45 seconds for an engine that never answers. These tests need no
# keyring lock: they run without a session bus (see EngineTestSupport.cpp), so the environment's
# key step finds no keys; that step is tested with the keyring in tests/core/ai.
set(VANTREL_TEST_TIMEOUT 120)
