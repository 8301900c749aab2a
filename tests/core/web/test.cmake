include("${CMAKE_CURRENT_LIST_DIR}/../../support/engine-stand-in.cmake")
