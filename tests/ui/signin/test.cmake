# Signing in stores the token in the one test keyring, which these tests share with others.
list(APPEND VANTREL_TEST_PROPERTIES RESOURCE_LOCK keyring ENVIRONMENT "GTK_A11Y=test")
# A refused unlock prompt is answered with a real key press through the X server.
find_package(X11 REQUIRED)
target_link_libraries(${VANTREL_TEST_TARGET} PRIVATE X11::X11 X11::Xtst)
