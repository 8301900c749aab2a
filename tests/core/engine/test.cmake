# The engine environment reads the API keys stored in the harness's one keyring, which other test
# programs write; without the lock a key stored there could show up in an environment test.
list(APPEND VANTREL_TEST_PROPERTIES RESOURCE_LOCK keyring)
