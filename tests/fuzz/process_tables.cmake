# The kernel's socket and process tables as text: no crash on any line.
vantrel_fuzz_target(process_tables "${CMAKE_CURRENT_LIST_DIR}/ProcessTablesFuzzer.cpp")
