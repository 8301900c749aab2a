# The support report is tested by running the staged app binary itself.
add_dependencies(${VANTREL_TEST_TARGET} vantrel-studio)
# The update tests sign their own releases with keys made for each run.
target_link_libraries(${VANTREL_TEST_TARGET} PRIVATE PkgConfig::SODIUM)
