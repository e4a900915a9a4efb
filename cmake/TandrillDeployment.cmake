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
      analyticsKey errorReportingEndpoint feedbackServiceName)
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
