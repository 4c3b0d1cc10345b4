# Runs inside `cmake --install`: writes <prefix>/share/applications/<id>.desktop from the template,
# its Exec naming <prefix>/bin/glintwatch. The path is quoted only when it holds a character the
# Desktop Entry rules reserve (xdg-open's generic mode runs a quoted path literally): inside
# double quotes ", `, $ and \ are escaped, then every \ once more for the key file; % is doubled.
# Around it GW_INSTALL_ROLES (glintwatch-install-roles, in the build folder) keeps the web roles as
# they were when the entry goes into the user's own applications folder (app/install/main.cpp):
# what is in force is read before the entry is written or any cache refreshed, and named after. A
# staged install (DESTDIR) is a package's, and its roles are not this user's.

set(launcher "${CMAKE_INSTALL_PREFIX}/bin/glintwatch")
string(REPLACE "%" "%%" exec "${launcher}")
set(reserved FALSE)
foreach(character " " "\t" "\n" "\"" "'" "\\" ">" "<" "~" "|" "&" ";" "$" "*" "?" "#" "(" ")" "`")
  string(FIND "${exec}" "${character}" at)
  if(NOT at EQUAL -1)
    set(reserved TRUE)
  endif()
endforeach()
if(reserved)
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  set(exec "\"${exec}\"")
endif()

file(READ "${GW_DESKTOP_TEMPLATE}" entry)
string(REPLACE "__EXEC__" "${exec}" entry "${entry}")
set(target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/${GW_APP_ID}.desktop")
set(in_force "")
if("$ENV{DESTDIR}" STREQUAL "")
  if(NOT EXISTS "${GW_INSTALL_ROLES}")
    message(FATAL_ERROR "${GW_INSTALL_ROLES} is missing: build the target gw_installed before installing")
  endif()
  execute_process(COMMAND "${GW_INSTALL_ROLES}" read "${target}" OUTPUT_VARIABLE in_force RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(WARNING "The default web browser may have changed: check it in your desktop's settings")
    set(in_force "")
  endif()
  # One TYPE=DESKTOP-ID a line (IDs of letters, digits, dots, underscores and hyphens only).
  string(STRIP "${in_force}" in_force)
  string(REPLACE "\n" ";" in_force "${in_force}")
endif()
message(STATUS "Installing: ${target}")
file(MAKE_DIRECTORY "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications")
file(WRITE "${target}.tmp" "${entry}")
file(CHMOD "${target}.tmp" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(RENAME "${target}.tmp" "${target}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}")

if("$ENV{DESTDIR}" STREQUAL "")
  execute_process(COMMAND "${GW_INSTALL_ROLES}" keep "${target}" ${in_force} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(WARNING "The default web browser may have changed: check it in your desktop's settings")
  endif()
endif()
