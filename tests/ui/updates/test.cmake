# The updater's dialogs and the About window: their texts, their answers and their pictures.
list(APPEND VANTREL_TEST_PROPERTIES ENVIRONMENT "GTK_A11Y=test")
target_sources(${VANTREL_TEST_TARGET} PRIVATE "${CMAKE_CURRENT_LIST_DIR}/../../web/WebFixture.cpp")
