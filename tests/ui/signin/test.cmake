# Signing in stores the token in the one test keyring, which these tests share with others.
list(APPEND VANTREL_TEST_PROPERTIES RESOURCE_LOCK keyring ENVIRONMENT "GTK_A11Y=test")
