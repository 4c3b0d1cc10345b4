# Runs first inside `cmake --install`: makes the folders the install puts files in, each missing
# one (the prefix and its missing parents included) created with mode 0755. The folders file(INSTALL)
# would make are masked by the installing user's umask, so under umask 077 they would be 0700 and
# no other user could start the application. A folder that exists already is left as it is.
#
# The folders below the prefix that this install (or an earlier one into the same prefix) made are
# recorded in <prefix>/libexec/glintwatch/install-folders.txt, one a line relative to the prefix:
# the uninstaller removes those, once empty, and never a folder the user had before.

set(GW_FOLDER_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(own bin libexec libexec/glintwatch share share/glintwatch share/applications share/icons
        share/icons/hicolor share/icons/hicolor/scalable share/icons/hicolor/scalable/apps)
set(record "${root}/libexec/glintwatch/install-folders.txt")

# What an earlier install into this prefix made (only names of the list above count).
set(made "")
if(EXISTS "${record}" AND NOT IS_SYMLINK "${record}")
  file(STRINGS "${record}" earlier LIMIT_COUNT 64)
  foreach(folder IN LISTS earlier)
    list(FIND own "${folder}" known)  # the install script runs without policies: no IN_LIST
    if(NOT known EQUAL -1)
      list(APPEND made "${folder}")
    endif()
  endforeach()
endif()

# The missing ancestors of the prefix, outermost first.
set(missing "")
set(path "${root}")
while(NOT IS_DIRECTORY "${path}")
  list(PREPEND missing "${path}")
  get_filename_component(parent "${path}" DIRECTORY)
  if(parent STREQUAL path OR parent STREQUAL "")
    break()
  endif()
  set(path "${parent}")
endwhile()
foreach(folder IN LISTS own)
  if(NOT IS_DIRECTORY "${root}/${folder}")
    list(APPEND made "${folder}")
  endif()
  list(APPEND missing "${root}/${folder}")
endforeach()

foreach(path IN LISTS missing)
  if(NOT IS_DIRECTORY "${path}")
    file(MAKE_DIRECTORY "${path}")
    file(CHMOD "${path}" PERMISSIONS ${GW_FOLDER_PERMISSIONS})
  endif()
endforeach()

list(REMOVE_DUPLICATES made)
if(IS_SYMLINK "${record}")
  file(REMOVE "${record}")  # written as a file of its own, never through a link
endif()
list(JOIN made "\n" lines)
if(NOT lines STREQUAL "")
  string(APPEND lines "\n")
endif()
file(WRITE "${record}" "${lines}")
file(CHMOD "${record}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${record}")
