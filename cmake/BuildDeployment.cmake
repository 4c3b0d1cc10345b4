# The deployment build settings (product site, server, Flight Check deployment file, the local CA)
# go into one generated translation unit, cmake/BuildDeployment.cpp.in. Included by the top-level
# CMakeLists.txt for the application's own settings (gw_deployment_texts); run as a script (cmake -P) to write the same
# file for a test build against a deployment made at build time:
#   cmake -DSITE_URL=... -DDEPLOYMENT=file -DCA=file -DTEMPLATE=... -DOUTPUT=... -P BuildDeployment.cmake

# A file's bytes as the body of a C string literal, each byte a hexadecimal escape, so that no
# content can end the literal early. With CERTIFICATE, the file must hold exactly one PEM
# certificate. NAME: the setting that names the file, for the messages.
function(gw_embedded_text path out)
  cmake_parse_arguments(ARG "CERTIFICATE" "NAME" "" ${ARGN})
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${ARG_NAME} names a file that does not exist: ${path}")
  endif()
  if(ARG_CERTIFICATE)
    file(READ "${path}" text)
    if(NOT text MATCHES "^-----BEGIN CERTIFICATE-----\n[A-Za-z0-9+/=\n]+-----END CERTIFICATE-----\n?$")
      message(FATAL_ERROR "${ARG_NAME} must hold exactly one PEM certificate: ${path}")
    endif()
  endif()
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  set(${out} "${escaped}" PARENT_SCOPE)
endfunction()

# The files GW_FLIGHTCHECK_DEPLOYMENT and GW_ONLINE_TRUSTED_CA name, embedded as
# GW_FLIGHTCHECK_DEPLOYMENT_TEXT and GW_ONLINE_TRUSTED_CA_TEXT. Each is a configure dependency:
# the build configures again whenever one of them is written.
function(gw_deployment_texts)
  set(GW_FLIGHTCHECK_DEPLOYMENT_TEXT "")
  if(GW_FLIGHTCHECK_DEPLOYMENT)
    gw_embedded_text("${GW_FLIGHTCHECK_DEPLOYMENT}" GW_FLIGHTCHECK_DEPLOYMENT_TEXT NAME GW_FLIGHTCHECK_DEPLOYMENT)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${GW_FLIGHTCHECK_DEPLOYMENT}")
  endif()
  set(GW_ONLINE_TRUSTED_CA_TEXT "")
  if(GW_ONLINE_TRUSTED_CA)
    gw_embedded_text("${GW_ONLINE_TRUSTED_CA}" GW_ONLINE_TRUSTED_CA_TEXT CERTIFICATE NAME GW_ONLINE_TRUSTED_CA)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${GW_ONLINE_TRUSTED_CA}")
  endif()
  set(GW_FLIGHTCHECK_DEPLOYMENT_TEXT "${GW_FLIGHTCHECK_DEPLOYMENT_TEXT}" PARENT_SCOPE)
  set(GW_ONLINE_TRUSTED_CA_TEXT "${GW_ONLINE_TRUSTED_CA_TEXT}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  set(GW_PRODUCT_SITE_URL "${SITE_URL}")
  set(GW_LICENSE_SERVER "${SITE_URL}")
  gw_embedded_text("${DEPLOYMENT}" GW_FLIGHTCHECK_DEPLOYMENT_TEXT NAME DEPLOYMENT)
  gw_embedded_text("${CA}" GW_ONLINE_TRUSTED_CA_TEXT CERTIFICATE NAME CA)
  configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
endif()
