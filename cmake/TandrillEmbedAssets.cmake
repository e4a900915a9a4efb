# tandrill_embed_assets(<target> DIST <folder> NAMESPACE <ns> [DEPENDS <files...>])
# Builds a static library whose table() gives the Brotli page table of <folder>.
# Without DEPENDS the folder's files (globbed at configure time) are the inputs.
#
# tandrill_embed_icon(<target> PNG <file> NAMESPACE <ns>)
# Builds a static library whose icon() gives the PNG decoded to raw RGBA.
# The blobs come in through .incbin: the project enables the ASM language.
include_guard(GLOBAL)


function(tandrill_embed_assets target)
  cmake_parse_arguments(ARG "" "DIST;NAMESPACE" "DEPENDS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target})
  if(NOT ARG_DEPENDS)
    file(GLOB_RECURSE ARG_DEPENDS CONFIGURE_DEPENDS ${ARG_DIST}/*)
  endif()
  add_custom_command(
    OUTPUT ${out}/table.cpp ${out}/table.S ${out}/table.hpp ${out}/table.bin
    COMMAND embed-assets pages ${ARG_DIST} ${out} ${ARG_NAMESPACE}
    DEPENDS embed-assets ${ARG_DEPENDS}
    COMMENT "Embedding ${ARG_DIST}")
  set_source_files_properties(${out}/table.S PROPERTIES
    OBJECT_DEPENDS ${out}/table.bin)
  add_library(${target} STATIC ${out}/table.cpp ${out}/table.S)
  target_include_directories(${target} PUBLIC ${out})
  target_link_libraries(${target} PUBLIC tandrill_shell)
endfunction()

function(tandrill_embed_icon target)
  cmake_parse_arguments(ARG "" "PNG;NAMESPACE" "" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target})
  add_custom_command(
    OUTPUT ${out}/icon.cpp ${out}/icon.S ${out}/icon.hpp ${out}/icon.bin
    COMMAND embed-assets icon ${ARG_PNG} ${out} ${ARG_NAMESPACE}
    DEPENDS embed-assets ${ARG_PNG}
    COMMENT "Decoding ${ARG_PNG}")
  set_source_files_properties(${out}/icon.S PROPERTIES
    OBJECT_DEPENDS ${out}/icon.bin)
  add_library(${target} STATIC ${out}/icon.cpp ${out}/icon.S)
  target_include_directories(${target} PUBLIC ${out})
  target_link_libraries(${target} PUBLIC tandrill_shell)
endfunction()
