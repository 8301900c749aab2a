# The preview window and its table come from the toolkit layer.
target_link_libraries(${name} PRIVATE vantrel_ui)
