# Runs inside `cmake --install`, after every other rule: writes
# <prefix>/libexec/glintwatch/install-manifest.txt, one installed file a line relative to the
# prefix, the manifest itself last. Only files are listed; the uninstaller removes folders it
# emptied that belong to Glintwatch alone, never a shared parent.

set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(manifest "${root}/libexec/glintwatch/install-manifest.txt")
set(lines "")
foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  string(LENGTH "${root}/" length)
  string(SUBSTRING "${file}" 0 ${length} head)
  if(head STREQUAL "${root}/")
    string(SUBSTRING "${file}" ${length} -1 relative)
    string(APPEND lines "${relative}\n")
  endif()
endforeach()
string(APPEND lines "libexec/glintwatch/install-manifest.txt\n")
message(STATUS "Installing: ${manifest}")
file(WRITE "${manifest}" "${lines}")
file(CHMOD "${manifest}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${manifest}")
