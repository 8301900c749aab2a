# The launch record as another starter may leave it: no crash, and what decodes encodes back.
vantrel_fuzz_target(launch_record "${CMAKE_CURRENT_LIST_DIR}/LaunchRecordFuzzer.cpp")
