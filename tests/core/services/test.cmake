# The agent bridge's tests run the engine program's mcp-install as the app does.
vantrel_test_uses_engine(${VANTREL_TEST_TARGET})
