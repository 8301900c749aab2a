# The screens are found by the names they give assistive technology, which the toolkit's test
# backend keeps readable.
list(APPEND VANTREL_TEST_PROPERTIES ENVIRONMENT "GTK_A11Y=test")
# The focus rings are measured on rendered images, with the theme tests' drawing helpers.
target_sources(${VANTREL_TEST_TARGET} PRIVATE "${CMAKE_CURRENT_LIST_DIR}/../theme/Rendering.cpp")
target_include_directories(${VANTREL_TEST_TARGET} PRIVATE "${CMAKE_CURRENT_LIST_DIR}/..")
target_compile_definitions(${VANTREL_TEST_TARGET} PRIVATE VANTREL_ARTIFACT_DIR="${CMAKE_BINARY_DIR}/test-artifacts")
