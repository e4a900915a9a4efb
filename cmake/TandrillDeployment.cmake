# Deployment settings, shared by the native build and the front end's bundle.
# The production defaults live in web/deployment.defaults.json, which the
# front end's Vite config and browser tests read too; the test build (its
# "test" table) talks to the fake service.
include_guard(GLOBAL)

set(_deploy_file ${CMAKE_CURRENT_LIST_DIR}/../web/deployment.defaults.json)
file(READ ${_deploy_file} _deploy_json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_deploy_file})
foreach(_key serviceOrigin siteOrigin privacyPolicyUrl changeFeedUrl downloadPage s3Buckets s3Region storageDomain updateHost
    analyticsKey errorReportingEndpoint feedbackServiceName)
  string(JSON _deploy_${_key} GET "${_deploy_json}" ${_key})
endforeach()

if(TANDRILL_TEST_BUILD)
  foreach(_key serviceOrigin siteOrigin privacyPolicyUrl changeFeedUrl s3Buckets s3Region storageDomain
      analyticsKey errorReportingEndpoint feedbackServiceName updateHost)
    string(JSON _deploy_${_key} GET "${_deploy_json}" test ${_key})
  endforeach()
endif()
set(TANDRILL_SERVICE_ORIGIN "${_deploy_serviceOrigin}" CACHE STRING "The service's web origin")
set(TANDRILL_SITE_ORIGIN "${_deploy_siteOrigin}" CACHE STRING "The product site's origin")
set(TANDRILL_PRIVACY_POLICY_URL "${_deploy_privacyPolicyUrl}" CACHE STRING "The privacy policy's address")
set(TANDRILL_CHANGE_FEED_URL "${_deploy_changeFeedUrl}" CACHE STRING "The change-feed WebSocket endpoint")
set(TANDRILL_DOWNLOAD_PAGE "${_deploy_downloadPage}" CACHE STRING "The product's download page")
set(TANDRILL_STORAGE_BUCKET "${_deploy_s3Buckets}" CACHE STRING "The object-storage bucket")
set(TANDRILL_STORAGE_REGION "${_deploy_s3Region}" CACHE STRING "The object-storage region")
set(TANDRILL_STORAGE_DOMAIN "${_deploy_storageDomain}" CACHE STRING "The object-storage service's domain")
set(TANDRILL_UPDATE_HOST "${_deploy_updateHost}" CACHE STRING "The update host")
set(TANDRILL_ANALYTICS_KEY "${_deploy_analyticsKey}" CACHE STRING "The analytics project key (empty: analytics off)")
set(TANDRILL_ERROR_REPORTING_ENDPOINT "${_deploy_errorReportingEndpoint}" CACHE STRING
  "The error-reporting endpoint (anything but a valid endpoint: reporting off)")
set(TANDRILL_FEEDBACK_SERVICE_NAME "${_deploy_feedbackServiceName}" CACHE STRING "The service that receives feedback, as the notice names it")

# The bucket setting "*" admits every bucket of the region, so that any of
# them could receive uploads of local clipboard files: only test builds may
# use it. The program trims the setting of Unicode white space before it
# reads "*", so the same trim runs here: ASCII white space, then the other
# characters of White_Space (U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028,
# U+2029, U+202F, U+205F, U+3000), written out.
string(ASCII 11 12 _deploy_vt_ff)
set(_deploy_space "([\t\n\r ${_deploy_vt_ff}]|| | | | | | | | | | | | | | | | | |　)+")
string(REGEX REPLACE "^${_deploy_space}" "" _deploy_bucket "${TANDRILL_STORAGE_BUCKET}")
string(REGEX REPLACE "${_deploy_space}$" "" _deploy_bucket "${_deploy_bucket}")
if(NOT TANDRILL_TEST_BUILD AND _deploy_bucket STREQUAL "*")
  message(FATAL_ERROR "TANDRILL_STORAGE_BUCKET is \"*\", which admits every bucket of the region: "
    "name the product's bucket (or buckets, comma-separated). Only test builds (TANDRILL_TEST_BUILD) may use \"*\".")
endif()

# The update-signing key: the base64 text of minisign's two-line public-key
# file. No production key exists in this tree, so the default is empty and
# such a build never offers an update. A test build makes its own key pair
# in the build tree and uses its public key; the secret key stays there for
# the tests that sign updates.
if(TANDRILL_TEST_BUILD AND NOT DEFINED CACHE{TANDRILL_UPDATE_PUBKEY})
  set(_deploy_key_dir ${CMAKE_BINARY_DIR}/update-key)
  if(NOT EXISTS ${_deploy_key_dir}/update.pub)
    find_program(TANDRILL_MINISIGN minisign REQUIRED)
    file(MAKE_DIRECTORY ${_deploy_key_dir})
    execute_process(COMMAND ${TANDRILL_MINISIGN} -G -W -p ${_deploy_key_dir}/update.pub -s ${_deploy_key_dir}/update.key
      RESULT_VARIABLE _deploy_rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT _deploy_rc EQUAL 0)
      message(FATAL_ERROR "minisign could not make the test build's update key in ${_deploy_key_dir}")
    endif()
  endif()
  execute_process(COMMAND base64 -w0 ${_deploy_key_dir}/update.pub OUTPUT_VARIABLE _deploy_pubkey
    RESULT_VARIABLE _deploy_rc)
  set(TANDRILL_UPDATE_PUBKEY "${_deploy_pubkey}" CACHE STRING
    "The update-signing public key: base64 of the two-line minisign public-key file (empty: no updates)")
endif()
set(TANDRILL_UPDATE_PUBKEY "" CACHE STRING
  "The update-signing public key: base64 of the two-line minisign public-key file (empty: no updates)")
set(TANDRILL_UPDATE_MAX_BYTES 536870912 CACHE STRING "The largest update image accepted, in bytes")
if(NOT TANDRILL_UPDATE_MAX_BYTES MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "TANDRILL_UPDATE_MAX_BYTES must be a positive number of bytes, not \"${TANDRILL_UPDATE_MAX_BYTES}\"")
endif()

# A malformed key is refused here rather than by every update check: the
# second line must be 56 base64 characters holding the tag "Ed", an 8-byte
# key id and a 32-byte Ed25519 key.
if(NOT TANDRILL_UPDATE_PUBKEY STREQUAL "")
  set(_deploy_key_problem "")
  if(NOT TANDRILL_UPDATE_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
    set(_deploy_key_problem "it is not base64")
  endif()
  if(_deploy_key_problem STREQUAL "")
    file(WRITE ${CMAKE_BINARY_DIR}/CMakeFiles/update-pubkey.b64 "${TANDRILL_UPDATE_PUBKEY}")
    execute_process(COMMAND base64 -d ${CMAKE_BINARY_DIR}/CMakeFiles/update-pubkey.b64
      OUTPUT_VARIABLE _deploy_keyfile RESULT_VARIABLE _deploy_rc ERROR_QUIET)
    string(REPLACE "\r" "" _deploy_keyfile "${_deploy_keyfile}")
    string(REGEX MATCHALL "[^\n]+" _deploy_key_lines "${_deploy_keyfile}")
    list(LENGTH _deploy_key_lines _deploy_key_count)
    if(NOT _deploy_rc EQUAL 0)
      set(_deploy_key_problem "it is not base64")
    elseif(NOT _deploy_key_count EQUAL 2)
      set(_deploy_key_problem "the key file must have two lines")
    else()
      list(GET _deploy_key_lines 0 _deploy_key_comment)
      list(GET _deploy_key_lines 1 _deploy_key_line)
      string(LENGTH "${_deploy_key_line}" _deploy_key_length)
      if(NOT _deploy_key_comment MATCHES "^untrusted comment: ")
        set(_deploy_key_problem "its first line must be an \"untrusted comment: \" line")
      elseif(NOT _deploy_key_length EQUAL 56 OR NOT _deploy_key_line MATCHES "^[A-Za-z0-9+/]+$")
        set(_deploy_key_problem "its second line must be 56 base64 characters")
      elseif(NOT _deploy_key_line MATCHES "^RW[QRST]")
        # The bytes "Ed" and the next byte's first two bits, in base64.
        set(_deploy_key_problem "its key must have the tag \"Ed\"")
      endif()
    endif()
  endif()
  if(NOT _deploy_key_problem STREQUAL "")
    message(FATAL_ERROR "TANDRILL_UPDATE_PUBKEY is malformed: ${_deploy_key_problem}")
  endif()
endif()
