# The panes are found by the names they give assistive technology; the token and key tests use
# the one test keyring, which other tests share.
list(APPEND VANTREL_TEST_PROPERTIES RESOURCE_LOCK keyring ENVIRONMENT "GTK_A11Y=test")
set(VANTREL_TEST_TIMEOUT 300)
# Keys pressed through the X server, as a person presses them.
find_package(X11 REQUIRED)
target_link_libraries(${VANTREL_TEST_TARGET} PRIVATE X11::X11 X11::Xtst)
# The focus rings are measured on rendered images, with the theme tests' drawing helpers.
target_sources(${VANTREL_TEST_TARGET} PRIVATE "${CMAKE_CURRENT_LIST_DIR}/../theme/Rendering.cpp")
target_include_directories(${VANTREL_TEST_TARGET} PRIVATE "${CMAKE_CURRENT_LIST_DIR}/..")
target_compile_definitions(${VANTREL_TEST_TARGET} PRIVATE VANTREL_ARTIFACT_DIR="${CMAKE_BINARY_DIR}/test-artifacts")
