# Fails when a source file includes a header of a higher layer. Run by ctest as
# `cmake -DSOURCE_DIR=<src> -P CheckLayers.cmake`.
#
# The layers, lowest first: core < web < ui < app. Inside core the folders have an order of their
# own, lowest first: the runtime; the platform (preferences, bundle facts, the mode, the login shell
# and the small interfaces that the display side implements: host, page, desktop); the AI tools and
# secrets; the engine; the web protocol; the page's services; the settings' logic; the app model.
# A folder may include its own headers and those of the folders below it, never those above; a folder
# of core that is not in the list fails too, so that a new one is given its place.
set(layers core web ui app)
set(core_folders runtime platform ai engine web services settings app)

get_filename_component(root "${SOURCE_DIR}" ABSOLUTE)
set(found_upward "")

# Appends to found_upward each include in `source` whose "<prefix><folder>/" is one of `higher`.
function(check_includes source prefix higher)
  if(NOT higher)
    return()
  endif()
  list(JOIN higher "|" pattern)
  file(STRINGS "${source}" includes REGEX "^#include \"${prefix}(${pattern})/")
  foreach(line IN LISTS includes)
    file(RELATIVE_PATH shown "${root}" "${source}")
    string(APPEND found_upward "  ${shown}: ${line}\n")
  endforeach()
  set(found_upward "${found_upward}" PARENT_SCOPE)
endfunction()

# The names after position `index` in `names`.
function(names_above out index names)
  list(LENGTH names count)
  math(EXPR next "${index} + 1")
  if(next LESS count)
    list(SUBLIST names ${next} -1 above)
  else()
    set(above "")
  endif()
  set(${out} "${above}" PARENT_SCOPE)
endfunction()

list(LENGTH layers layer_count)
math(EXPR last_layer "${layer_count} - 1")
foreach(index RANGE ${last_layer})
  list(GET layers ${index} layer)
  names_above(higher ${index} "${layers}")
  file(GLOB_RECURSE sources "${root}/${layer}/*.cpp" "${root}/${layer}/*.h")
  foreach(source IN LISTS sources)
    check_includes("${source}" "" "${higher}")
  endforeach()
endforeach()

file(GLOB entries RELATIVE "${root}/core" "${root}/core/*")
list(SORT entries)
foreach(entry IN LISTS entries)
  if(NOT IS_DIRECTORY "${root}/core/${entry}")
    string(APPEND found_upward "  core/${entry}: a file outside the core's folders\n")
    continue()
  endif()
  list(FIND core_folders "${entry}" position)
  if(position EQUAL -1)
    string(APPEND found_upward "  core/${entry}/: a folder with no place in the core's order\n")
    continue()
  endif()
  names_above(higher ${position} "${core_folders}")
  file(GLOB_RECURSE sources "${root}/core/${entry}/*.cpp" "${root}/core/${entry}/*.h")
  foreach(source IN LISTS sources)
    check_includes("${source}" "core/" "${higher}")
  endforeach()
endforeach()

if(found_upward)
  message(FATAL_ERROR "A layer includes a higher layer's header:\n${found_upward}")
endif()
message(STATUS "Every include stays within its layer or below.")
