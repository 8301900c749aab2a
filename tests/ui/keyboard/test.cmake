# Real key presses through the X server (each test program has an X server of its own), with the
# screens found by the names they give assistive technology.
list(APPEND VANTREL_TEST_PROPERTIES ENVIRONMENT "GTK_A11Y=test")
find_package(X11 REQUIRED)
target_link_libraries(${VANTREL_TEST_TARGET} PRIVATE X11::X11 X11::Xtst)
# Input or windows through the X server itself: these run in the X lane only.
set(VANTREL_TEST_LABEL x11)
