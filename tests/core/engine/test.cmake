# The supervisor's tests run the reference engine the way the app does.
vantrel_test_uses_engine(${VANTREL_TEST_TARGET})
# One case waits out the full 45 seconds for an engine that never answers. These tests need no
# keyring lock: they run without a session bus (see EngineTestSupport.cpp), so the environment's
# key step finds no keys; that step is tested with the keyring in tests/core/ai.
set(VANTREL_TEST_TIMEOUT 120)
