# `cmake --install`: the launcher in <prefix>/bin, the application in <prefix>/libexec/glintwatch,
# the resources in <prefix>/share/glintwatch, the desktop entry and the icons under <prefix>/share.
# Everything installed is readable by every user (folders 0755, files 0644, programs 0755). The
# last step writes <prefix>/libexec/glintwatch/install-manifest.txt: every installed file,
# relative to the prefix, which is what the uninstaller removes from a user's own install.

set(GW_PROGRAM_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(GW_FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# Folders the install creates are 0755 whatever the installing user's umask: under umask 077 they
# would otherwise be 0700, and every other user's click would fail. The first step makes the
# folders the rules below fill; the default covers any other folder a rule makes on its way.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${GW_PROGRAM_PERMISSIONS})
install(CODE "include([[${CMAKE_CURRENT_LIST_DIR}/InstallFolders.cmake]])")

install(TARGETS glintwatch RUNTIME DESTINATION bin PERMISSIONS ${GW_PROGRAM_PERMISSIONS})
install(TARGETS glintwatch-app RUNTIME DESTINATION libexec/glintwatch PERMISSIONS ${GW_PROGRAM_PERMISSIONS})
install(TARGETS glintwatch-verify RUNTIME DESTINATION libexec/glintwatch PERMISSIONS ${GW_PROGRAM_PERMISSIONS})
install(DIRECTORY ${GW_SHARE_DIR}/ DESTINATION share/glintwatch
  FILE_PERMISSIONS ${GW_FILE_PERMISSIONS} DIRECTORY_PERMISSIONS ${GW_PROGRAM_PERMISSIONS}
  PATTERN "*.desktop.in" EXCLUDE)
install(FILES ${CMAKE_SOURCE_DIR}/resources/images/app-icon.svg DESTINATION share/icons/hicolor/scalable/apps
  RENAME ${GW_APP_ID}.svg PERMISSIONS ${GW_FILE_PERMISSIONS})
# Beside it, the tray's symbolic glyphs (made by resources/images/CMakeLists.txt).
if(GW_BUILD_UI)
  foreach(state checking checking-held paused paused-held not-checking not-checking-held)
    install(FILES ${CMAKE_BINARY_DIR}/share/icons/hicolor/scalable/apps/${GW_APP_ID}-tray-${state}-symbolic.svg
      DESTINATION share/icons/hicolor/scalable/apps PERMISSIONS ${GW_FILE_PERMISSIONS})
  endforeach()
endif()

# The desktop entry names the installed launcher, so it is written at install time (the prefix
# may be given to `cmake --install` only then). Written into the user's own applications folder, it
# must not take the web roles: glintwatch-install-roles keeps them as they were.
install(CODE "
  set(GW_APP_ID [[${GW_APP_ID}]])
  set(GW_DESKTOP_TEMPLATE [[${GW_SHARE_DIR}/${GW_APP_ID}.desktop.in]])
  set(GW_INSTALL_ROLES [[$<TARGET_FILE:glintwatch-install-roles>]])
  include([[${CMAKE_CURRENT_LIST_DIR}/InstallDesktopEntry.cmake]])
")
# Last: the manifest of everything above.
install(CODE "include([[${CMAKE_CURRENT_LIST_DIR}/InstallManifest.cmake]])")

# Everything the rules above copy or run, and nothing else: scripts/run builds this target rather
# than every test, fuzz target and benchmark.
add_custom_target(gw_installed)
foreach(target glintwatch glintwatch-app glintwatch-verify glintwatch-install-roles gw_threatdata_seed gw_icons
    gw_images gw_translations gw_acknowledgements)
  if(TARGET ${target})
    add_dependencies(gw_installed ${target})
  endif()
endforeach()
