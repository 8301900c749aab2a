# The secret store tests share the harness's one keyring.
list(APPEND VANTREL_TEST_PROPERTIES RESOURCE_LOCK keyring)
