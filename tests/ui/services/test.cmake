# Widgets are found by the names they give assistive technology, which the toolkit's test backend
# keeps readable.
list(APPEND VANTREL_TEST_PROPERTIES ENVIRONMENT "GTK_A11Y=test")
