# The Windows program folder and its installer.
#
# `cmake --install` lays the program folder out as the window expects it:
#
#   duetwave.exe, duetwave-mix.exe   the two programs
#   lame.exe                         the encoder, beside them
#   *.dll                            the Qt, audio and C++ runtime libraries they load
#   platforms\, styles\, imageformats\   Qt's plugins
#   decoders\libduetwave-ffmpeg.dll     FFmpeg's decoders, loaded on first use
#   Samples\, Splash\, HAND-M.CUR, duetwave.png, manual.html
#
# The `installer` target stages that folder in the build tree and makes
# duetwave-VERSION-setup.exe of it with NSIS (packaging/windows/duetwave.nsi),
# for the current user, with a Start-menu entry and an uninstaller.

set(duetwave_folder .)
set(duetwave_deps_bin ${DUETWAVE_WINDOWS_DEPS}/bin)

install(TARGETS duetwave duetwave-mix RUNTIME DESTINATION ${duetwave_folder})
# The core's DLL, without the import library that only a build links with.
install(PROGRAMS $<TARGET_FILE:duetwave_core> DESTINATION ${duetwave_folder})
install(TARGETS duetwave_ffmpeg
        LIBRARY DESTINATION ${duetwave_ffmpeg_module_folder}
        RUNTIME DESTINATION ${duetwave_ffmpeg_module_folder})
install(PROGRAMS ${duetwave_deps_bin}/lame.exe DESTINATION ${duetwave_folder})
# Qt's plugins that the window uses: the Windows platform, its styles, and
# the image formats of the art (the cursor is an icon file).
foreach(plugin IN ITEMS platforms/qwindows styles/qwindowsvistastyle imageformats/qico)
    get_filename_component(plugin_folder ${plugin} DIRECTORY)
    install(FILES ${DUETWAVE_WINDOWS_DEPS}/plugins/${plugin}.dll
            DESTINATION ${duetwave_folder}/${plugin_folder} OPTIONAL)
endforeach()
# The libraries of the cache that all of the above load, beside the programs,
# where Windows looks first, for the module's too; Windows' own stay out.
install(CODE "execute_process(COMMAND \"${CMAKE_COMMAND}\"
    -DSTAGE=\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${duetwave_folder} -DSEARCH=${duetwave_deps_bin}
    -DOBJDUMP=${CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND}
    -P ${CMAKE_SOURCE_DIR}/packaging/windows/dlls.cmake COMMAND_ERROR_IS_FATAL ANY)")
duetwave_install_folder_files(${duetwave_folder})

find_program(DUETWAVE_MAKENSIS makensis)
if(DUETWAVE_MAKENSIS)
    set(stage ${CMAKE_BINARY_DIR}/installer/stage)
    set(lists ${CMAKE_BINARY_DIR}/installer)
    set(setup ${CMAKE_BINARY_DIR}/duetwave-${PROJECT_VERSION}-setup.exe)
    add_custom_target(installer
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
        COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${stage} --strip
        COMMAND ${CMAKE_COMMAND} -DSTAGE=${stage} -DLISTS=${lists}
                -P ${CMAKE_SOURCE_DIR}/packaging/windows/files.cmake
        COMMAND ${DUETWAVE_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DSTAGE=${stage}
                -DLISTS=${lists} -DOUTFILE=${setup}
                ${CMAKE_SOURCE_DIR}/packaging/windows/duetwave.nsi
        DEPENDS programs
        BYPRODUCTS ${setup}
        COMMENT "Making duetwave-${PROJECT_VERSION}-setup.exe"
        VERBATIM)
endif()
