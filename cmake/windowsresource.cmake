# duetwave_windows_resource(TARGET DESCRIPTION): gives a Windows program the
# program's icon and its version facts, compiled from
# packaging/windows/program.rc.in. The icon file is drawn with the rest of
# the art (tools/CMakeLists.txt).
function(duetwave_windows_resource target description)
    set(RC_NAME ${target})
    set(RC_DESCRIPTION ${description})
    set(RC_ICON ${DUETWAVE_WINDOWS_ICON})
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/program.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${DUETWAVE_WINDOWS_ICON})
    add_dependencies(${target} duetwave_art)
endfunction()
