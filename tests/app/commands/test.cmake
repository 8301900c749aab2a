# The menus and accelerators, in process with the real model and a real web view. Real key presses
# go to the window with the X server's focus, so these cases hold the display's input alone.
set(VANTREL_TEST_TIMEOUT 180)
list(APPEND VANTREL_TEST_PROPERTIES RESOURCE_LOCK display-pointer)
find_package(X11 REQUIRED)
target_sources(${VANTREL_TEST_TARGET} PRIVATE "${CMAKE_CURRENT_LIST_DIR}/../../web/WebFixture.cpp")
target_link_libraries(${VANTREL_TEST_TARGET} PRIVATE vantrel_app X11::X11 X11::Xtst)
