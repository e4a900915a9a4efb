# Deployment settings, shared by the native build and the front end's bundle.
# The production defaults live in web/deployment.defaults.json, which the
# front end's Vite config and browser tests read too; the test build (its
# "test" table) talks to the fake service.
include_guard(GLOBAL)

set(_deploy_file ${PROJECT_SOURCE_DIR}/web/deployment.defaults.json)
file(READ ${_deploy_file} _deploy_json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_deploy_file})
foreach(_key serviceOrigin siteOrigin privacyPolicyUrl changeFeedUrl downloadPage s3Buckets s3Region storageDomain updateHost)
  string(JSON _deploy_${_key} GET "${_deploy_json}" ${_key})
endforeach()

if(TANDRILL_TEST_BUILD)
  foreach(_key serviceOrigin siteOrigin privacyPolicyUrl changeFeedUrl)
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
