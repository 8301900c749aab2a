# The engine's health answer: any body decodes without a crash.
vantrel_fuzz_target(health_answer "${CMAKE_CURRENT_LIST_DIR}/HealthAnswerFuzzer.cpp")
