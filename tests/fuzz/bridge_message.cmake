# The bridge's message handling: no crash, at most one reply, and one exactly for a request.
vantrel_fuzz_target(bridge_message "${CMAKE_CURRENT_LIST_DIR}/BridgeMessageFuzzer.cpp")
