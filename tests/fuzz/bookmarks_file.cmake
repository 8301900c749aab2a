# The bookmarks file as anyone may leave it: measured before it is parsed, it never crashes the
# parser, and a file that is damaged keeps no entries.
vantrel_fuzz_target(bookmarks_file "${CMAKE_CURRENT_LIST_DIR}/BookmarksFileFuzzer.cpp")
