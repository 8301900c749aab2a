target_link_libraries(${name} PRIVATE vantrel_web)
set(VANTREL_TEST_TARGET ${name})
include("${PROJECT_SOURCE_DIR}/tests/support/engine-stand-in.cmake")
