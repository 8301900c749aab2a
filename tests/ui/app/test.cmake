# These tests run the real app binary on a display and a session bus of their own, with the
# reference engine; a key press reaches the app through the X server's test extension.
pkg_check_modules(XTEST REQUIRED IMPORTED_TARGET x11 xtst)
target_link_libraries(${VANTREL_TEST_TARGET} PRIVATE PkgConfig::XTEST)
add_dependencies(${VANTREL_TEST_TARGET} vantrel-studio)
set(VANTREL_TEST_TIMEOUT 300)
