# The rendered controls are kept for people to look at.
target_compile_definitions(${VANTREL_TEST_TARGET} PRIVATE
  VANTREL_ARTIFACT_DIR="${CMAKE_BINARY_DIR}/test-artifacts")
# A test that finds no web build with fonts says so instead of passing quietly.
list(APPEND VANTREL_TEST_PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
