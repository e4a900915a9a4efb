# The program's context (deployment settings, capabilities, page policy, page
# table, icon), its router and state, and the program itself. Included from
# src/CMakeLists.txt after tandrill_desktop_core is defined.
include(TandrillEmbedAssets)

# Deployment settings. The test build talks to the fake service.
if(TANDRILL_TEST_BUILD)
  set(_service "http://localhost:3002")
  set(_site "http://localhost:3002")
  set(_feed "ws://localhost:3002/v1/changes")
else()
  set(_service "https://api.tandrill.app")
  set(_site "https://tandrill.app")
  set(_feed "wss://feed.tandrill.app/v1/changes")
endif()
set(TANDRILL_SERVICE_ORIGIN "${_service}" CACHE STRING "The service's web origin")
set(TANDRILL_SITE_ORIGIN "${_site}" CACHE STRING "The product site's origin")
set(TANDRILL_CHANGE_FEED_URL "${_feed}" CACHE STRING "The change-feed WebSocket endpoint")
set(TANDRILL_STORAGE_BUCKET "tandrill-assets" CACHE STRING "The object-storage bucket")
set(TANDRILL_STORAGE_REGION "eu-central-1" CACHE STRING "The object-storage region")
set(TANDRILL_STORAGE_DOMAIN "amazonaws.com" CACHE STRING "The object-storage service's domain")
set(TANDRILL_UPDATE_HOST "https://updates.tandrill.app" CACHE STRING "The update host")

set(_context_dir ${CMAKE_CURRENT_SOURCE_DIR}/context)
file(READ ${_context_dir}/capabilities.json TANDRILL_CAPABILITIES_JSON)
file(READ ${_context_dir}/csp.json TANDRILL_CSP_JSON)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${_context_dir}/capabilities.json ${_context_dir}/csp.json)
configure_file(${_context_dir}/generated_data.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/context/generated_data.cpp @ONLY)

tandrill_embed_icon(tandrill_icon PNG ${PROJECT_SOURCE_DIR}/icons/icon.png NAMESPACE tandrill::icons)

target_sources(tandrill_desktop_core PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/context/generated_data.cpp)
target_link_libraries(tandrill_desktop_core PUBLIC tandrill_shell tandrill_web_assets tandrill_icon)
target_compile_definitions(tandrill_desktop_core PUBLIC
  TANDRILL_WEB_DIST="${TANDRILL_WEB_DIST}")

add_executable(tandrill-desktop ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(tandrill-desktop PRIVATE tandrill_desktop_core)
