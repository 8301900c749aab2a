# The screens as a screen reader sees them over AT-SPI, read by a Python client (python3-pyatspi)
# on an accessibility bus (at-spi2-core) of the test's own.
target_link_libraries(${VANTREL_TEST_TARGET} PRIVATE nlohmann_json::nlohmann_json)
set(VANTREL_TEST_TIMEOUT 180)
