# The reference engine's edits of the agents' configuration files: every byte outside the vantrel
# entry is kept, or the file is refused unchanged.
set(vantrel_engine_dir "${PROJECT_SOURCE_DIR}/companions/engine")
vantrel_fuzz_target(agent_config "${CMAKE_CURRENT_LIST_DIR}/AgentConfigFuzzer.cpp" "${vantrel_engine_dir}/agent_config.cpp")
target_include_directories(fuzz_agent_config PRIVATE "${vantrel_engine_dir}")
