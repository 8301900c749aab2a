# The staged app under this program's own Wayland compositor, seen as the compositor sees it: what
# it says over the wire (the client's protocol log) and which window has the keyboard.
set(VANTREL_TEST_LABEL wayland)
add_dependencies(${VANTREL_TEST_TARGET} vantrel-studio)
set(VANTREL_TEST_TIMEOUT 180)
