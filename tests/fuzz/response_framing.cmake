# The health probe's framing of a response: any bytes end whole, refused or waiting for more.
vantrel_fuzz_target(response_framing "${CMAKE_CURRENT_LIST_DIR}/ResponseFramingFuzzer.cpp")
