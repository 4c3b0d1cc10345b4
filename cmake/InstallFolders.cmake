# Runs first inside `cmake --install`: makes the folders the install puts files in, each missing
# one (the prefix and its missing parents included) created with mode 0755. The folders file(INSTALL)
# would make are masked by the installing user's umask, so under umask 077 they would be 0700 and
# no other user could start the application. A folder that exists already is left as it is.

set(GW_FOLDER_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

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
foreach(folder bin libexec libexec/glintwatch share share/glintwatch share/applications share/icons
               share/icons/hicolor share/icons/hicolor/scalable share/icons/hicolor/scalable/apps)
  list(APPEND missing "${root}/${folder}")
endforeach()

foreach(path IN LISTS missing)
  if(NOT IS_DIRECTORY "${path}")
    file(MAKE_DIRECTORY "${path}")
    file(CHMOD "${path}" PERMISSIONS ${GW_FOLDER_PERMISSIONS})
  endif()
endforeach()
