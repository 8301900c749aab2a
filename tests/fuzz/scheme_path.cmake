# The scheme's path resolution: never a file outside the web root, never a crash.
vantrel_fuzz_target(scheme_path "${CMAKE_CURRENT_LIST_DIR}/SchemePathFuzzer.cpp")
