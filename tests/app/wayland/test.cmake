# The staged app under this program's own Wayland compositor, seen as the compositor sees it: what
# it says over the wire (the client's protocol log) and which window has the keyboard.
set(VANTREL_TEST_LABEL wayland)
add_dependencies(${VANTREL_TEST_TARGET} vantrel-studio)
set(VANTREL_TEST_TIMEOUT 180)
# The scale tests build the app's own main and settings windows in process.
target_link_libraries(${VANTREL_TEST_TARGET} PRIVATE vantrel_app)
# A monitor that holds the main window at scale 2 as a 4K screen does.
list(APPEND VANTREL_TEST_PROPERTIES ENVIRONMENT "VANTREL_TEST_MONITOR=3840x2160")
