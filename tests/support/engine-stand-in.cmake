# The application model owns an engine supervisor. Until the supervisor is part of the core
# library, programs that build a model link this stand-in, which never starts anything.
if(NOT EXISTS "${PROJECT_SOURCE_DIR}/src/core/engine/EngineManager.cpp")
  target_sources(${VANTREL_TEST_TARGET} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support/EngineManagerStandIn.cpp")
endif()
