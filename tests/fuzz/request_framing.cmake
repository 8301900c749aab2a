# The reference engine's request framing: any bytes end in a request, a refusal or more to read.
set(vantrel_engine_dir "${PROJECT_SOURCE_DIR}/companions/engine")
vantrel_fuzz_target(request_framing "${CMAKE_CURRENT_LIST_DIR}/RequestFramingFuzzer.cpp" "${vantrel_engine_dir}/connections.cpp")
target_include_directories(fuzz_request_framing PRIVATE "${vantrel_engine_dir}")
