# The window chrome under this program's own Wayland compositor, worked by pointer input through the
# compositor, which moves, maximises and minimises the window as a desktop does.
set(VANTREL_TEST_LABEL wayland)
set(VANTREL_TEST_TIMEOUT 180)
target_sources(${VANTREL_TEST_TARGET} PRIVATE "${CMAKE_CURRENT_LIST_DIR}/../WebFixture.cpp")
# The chrome fixture also knows the X server's way to find the window.
find_package(X11 REQUIRED)
target_link_libraries(${VANTREL_TEST_TARGET} PRIVATE X11::X11)
# The desktop's settings that a test changes stay in this process: the shared settings database
# would hand them to the other test programs that run meanwhile.
list(APPEND VANTREL_TEST_PROPERTIES ENVIRONMENT "GSETTINGS_BACKEND=memory")
