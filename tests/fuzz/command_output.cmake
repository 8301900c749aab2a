# A command's output: decoding and the size cap hold for any bytes.
vantrel_fuzz_target(command_output "${CMAKE_CURRENT_LIST_DIR}/CommandOutputFuzzer.cpp")
