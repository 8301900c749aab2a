# Real pointer presses, through the X server or the Wayland compositor: the display has one pointer,
# so these cases never run beside another holder of it.
set(VANTREL_TEST_TIMEOUT 180)
list(APPEND VANTREL_TEST_PROPERTIES RESOURCE_LOCK display-pointer)
target_sources(${VANTREL_TEST_TARGET} PRIVATE "${CMAKE_CURRENT_LIST_DIR}/../WebFixture.cpp")
find_package(X11 REQUIRED)
target_link_libraries(${VANTREL_TEST_TARGET} PRIVATE X11::X11 X11::Xtst)
