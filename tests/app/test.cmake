# These tests run the staged app and engine as child processes and look at the app's windows
# through the X server, as a window manager would.
find_package(PkgConfig REQUIRED)
pkg_check_modules(X11_TESTING REQUIRED IMPORTED_TARGET x11 xtst)
target_link_libraries(${VANTREL_TEST_TARGET} PRIVATE PkgConfig::X11_TESTING nlohmann_json::nlohmann_json)
add_dependencies(${VANTREL_TEST_TARGET} vantrel-studio)
if(TARGET vantrel-studio-api)
  add_dependencies(${VANTREL_TEST_TARGET} vantrel-studio-api)
endif()
set(VANTREL_TEST_TIMEOUT 240)
# Input or windows through the X server itself: these run in the X lane only.
set(VANTREL_TEST_LABEL x11)
