# The bare floor program and the phase shim are built from bench/startup/ with nothing of the app's
# own; the driver uses the test support library for its keyring and its engine, and times the staged
# app and engine, which must be built first.
add_executable(web_startup_bare "${CMAKE_CURRENT_SOURCE_DIR}/startup/BareWindow.cpp")
target_link_libraries(web_startup_bare PRIVATE PkgConfig::GTK PkgConfig::WEBKIT)
add_library(web_startup_shim SHARED "${CMAKE_CURRENT_SOURCE_DIR}/startup/PhaseShim.cpp")
target_link_libraries(web_startup_shim PRIVATE PkgConfig::GTK PkgConfig::WEBKIT ${CMAKE_DL_LIBS})
target_link_libraries(web_startup PRIVATE vantrel_testing)
target_compile_definitions(web_startup PRIVATE
  VANTREL_BENCH_BARE="$<TARGET_FILE:web_startup_bare>"
  VANTREL_BENCH_SHIM="$<TARGET_FILE:web_startup_shim>")
add_dependencies(web_startup web_startup_bare web_startup_shim vantrel-studio)
if(TARGET vantrel-studio-api)
  add_dependencies(web_startup vantrel-studio-api)
endif()
