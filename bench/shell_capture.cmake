# The descriptor and zombie counts come from the test support library.
target_link_libraries(shell_capture PRIVATE vantrel_testing)
