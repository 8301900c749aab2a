# Real WebKit pages: each case starts a web process or two, so give them time on a loaded machine.
set(VANTREL_TEST_TIMEOUT 180)
find_package(X11 REQUIRED)
target_link_libraries(${VANTREL_TEST_TARGET} PRIVATE X11::X11)
# Accessible names are read through the toolkit's test backend.
list(APPEND VANTREL_TEST_PROPERTIES ENVIRONMENT "GTK_A11Y=test")
