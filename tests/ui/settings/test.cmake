# The panes are found by the names they give assistive technology; the token and key tests use
# the one test keyring, which other tests share.
list(APPEND VANTREL_TEST_PROPERTIES RESOURCE_LOCK keyring ENVIRONMENT "GTK_A11Y=test")
set(VANTREL_TEST_TIMEOUT 300)
# Keys pressed through the X server, as a person presses them.
find_package(X11 REQUIRED)
target_link_libraries(${VANTREL_TEST_TARGET} PRIVATE X11::X11 X11::Xtst)
