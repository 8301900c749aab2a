# The panes are found by the names they give assistive technology; the token and key tests use
# the one test keyring, which other tests share.
list(APPEND VANTREL_TEST_PROPERTIES RESOURCE_LOCK keyring ENVIRONMENT "GTK_A11Y=test")
set(VANTREL_TEST_TIMEOUT 300)
