# The menus and accelerators, in process with the real model and a real web view, with real key
# presses through the test program's own X server or Wayland compositor.
set(VANTREL_TEST_TIMEOUT 180)
find_package(X11 REQUIRED)
target_sources(${VANTREL_TEST_TARGET} PRIVATE "${CMAKE_CURRENT_LIST_DIR}/../../web/WebFixture.cpp")
target_link_libraries(${VANTREL_TEST_TARGET} PRIVATE vantrel_app X11::X11 X11::Xtst)
