# The floors: one folder is one floor is one static library. A floor's headers are reached as
# "<folder>/<name>.h" through a view directory that holds a link to that one folder, and a
# library sees only its own view and those of the floors it links. An include of a header of
# a higher floor therefore fails to compile instead of slipping through.

# au_floor(TARGET FOLDER SOURCES src... [DEPENDS floor-target...] [PUBLIC_LIBS lib...]
#          [PRIVATE_LIBS lib...])
function(au_floor target folder)
    cmake_parse_arguments(F "" "" "SOURCES;DEPENDS;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    string(REPLACE "/" "_" view_name "${folder}")
    set(view ${CMAKE_BINARY_DIR}/floors/${view_name})
    get_filename_component(link_parent ${view}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${link_parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
    add_library(${target} STATIC ${F_SOURCES})
    target_include_directories(${target} PUBLIC ${view})
    target_link_libraries(${target} PUBLIC ${F_DEPENDS} ${F_PUBLIC_LIBS}
                          PRIVATE au_warnings ${F_PRIVATE_LIBS})
endfunction()
