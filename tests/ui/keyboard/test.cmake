# Real key presses through the X server or the Wayland compositor (each test program has a display
# server of its own), with the screens found by the names they give assistive technology.
list(APPEND VANTREL_TEST_PROPERTIES ENVIRONMENT "GTK_A11Y=test")
find_package(X11 REQUIRED)
target_link_libraries(${VANTREL_TEST_TARGET} PRIVATE X11::X11 X11::Xtst)
