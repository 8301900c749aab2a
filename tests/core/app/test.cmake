# The support report is tested by running the staged app binary itself.
add_dependencies(${VANTREL_TEST_TARGET} vantrel-studio)
# The update tests sign their own releases with keys made for each run.
target_link_libraries(${VANTREL_TEST_TARGET} PRIVATE PkgConfig::SODIUM)
# The model keeps the cloud token in the harness's one keyring.
list(APPEND VANTREL_TEST_PROPERTIES RESOURCE_LOCK keyring)
