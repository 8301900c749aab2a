# The support report is tested by running the staged app binary itself.
add_dependencies(${VANTREL_TEST_TARGET} vantrel-studio)
