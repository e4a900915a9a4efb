# The program's context (deployment settings, capabilities, page policy, page
# table, icon), its router and state, and the program itself. Included from
# src/CMakeLists.txt after tandrill_desktop_core is defined.
include(TandrillEmbedAssets)

# Deployment settings: cmake/TandrillDeployment.cmake.
include(TandrillDeployment)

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
