# Installation layout and the Debian package.
#
# Everything goes under one prefix, laid out as Debian lays out a program with
# a folder of its own:
#
#   lib/duetwave/            the program folder: the two programs with Samples/,
#                            Splash/, HAND-M.CUR, duetwave.png, the manual
#                            (manual.html, the README as one page) and FFmpeg's
#                            decoders (decoders/libduetwave-ffmpeg.so)
#   bin/                     links to the two programs
#   share/applications/      the menu entry
#   share/icons/hicolor/     the icons
#   share/metainfo/          the AppStream description for software centres
#   share/man/man1/          the manual pages
#   share/doc/duetwave/      the copyright file and the changelog
#
# `cmake --install build` uses CMake's default prefix, /usr/local; the package
# always uses /usr, whatever the build was configured with.

# What the program folder holds beside the programs, on every system.
function(duetwave_install_folder_files folder)
    install(FILES ${DUETWAVE_PROGRAM_DIR}/Samples/sample1.mp3 ${DUETWAVE_PROGRAM_DIR}/Samples/sample2.mp3
            DESTINATION ${folder}/Samples)
    install(FILES ${DUETWAVE_PROGRAM_DIR}/Splash/splash.png DESTINATION ${folder}/Splash)
    install(FILES ${DUETWAVE_PROGRAM_DIR}/HAND-M.CUR ${DUETWAVE_PROGRAM_DIR}/duetwave.png
                  ${DUETWAVE_PROGRAM_DIR}/manual.html
            DESTINATION ${folder})
endfunction()

if(WIN32)
    include(${CMAKE_CURRENT_LIST_DIR}/packaging-windows.cmake)
    return()
endif()

# Trees configured when the program folder had a prefix of its own (/opt/duetwave)
# go back to the default.
if(DEFINED CACHE{DUETWAVE_PREFIX_SEEN})
    if(CMAKE_INSTALL_PREFIX STREQUAL "/opt/duetwave")
        set(CMAKE_INSTALL_PREFIX /usr/local CACHE PATH "Install path prefix" FORCE)
    endif()
    unset(DUETWAVE_PREFIX_SEEN CACHE)
    unset(DUETWAVE_INTEGRATION_PREFIX CACHE)
endif()
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(duetwave_folder lib/duetwave)
set(duetwave_icon_sizes 16 32 48 64 128 256)
set(duetwave_metainfo example.quorvane.duetwave.metainfo.xml)

install(TARGETS duetwave duetwave-mix RUNTIME DESTINATION ${duetwave_folder})
install(TARGETS duetwave_ffmpeg
        LIBRARY DESTINATION ${duetwave_folder}/${duetwave_ffmpeg_module_folder})
# Stripped as Debian strips: without the compilers' notes either.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        foreach(program IN ITEMS duetwave duetwave-mix
                ${duetwave_ffmpeg_module_folder}/$<TARGET_FILE_NAME:duetwave_ffmpeg>)
            execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${duetwave_folder}/\${program}\"
                COMMAND_ERROR_IS_FATAL ANY)
        endforeach()
    endif()")
duetwave_install_folder_files(${duetwave_folder})
# Relative links, so they hold under any prefix and DESTDIR; the program
# resolves them to find its folder.
foreach(program IN ITEMS duetwave duetwave-mix)
    install(CODE "
        set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${program}\")
        message(STATUS \"Linking: \${link} -> ../${duetwave_folder}/${program}\")
        file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
        file(CREATE_LINK \"../${duetwave_folder}/${program}\" \"\${link}\" SYMBOLIC)
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${link}\")")
endforeach()

foreach(size IN LISTS duetwave_icon_sizes)
    install(FILES ${CMAKE_BINARY_DIR}/icons/hicolor/${size}x${size}/apps/duetwave.png
            DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/duetwave.desktop DESTINATION share/applications)
configure_file(${CMAKE_SOURCE_DIR}/packaging/${duetwave_metainfo}.in
               ${CMAKE_BINARY_DIR}/packaging/${duetwave_metainfo} @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${duetwave_metainfo} DESTINATION share/metainfo)

# The manual pages and the changelog, compressed as Debian ships them (no time
# stamp in the gzip header, so every build gives the same bytes).
find_program(DUETWAVE_GZIP gzip REQUIRED)
set(duetwave_compressed "")
function(duetwave_compress source output)
    add_custom_command(OUTPUT ${output}
        COMMAND ${DUETWAVE_GZIP} -9nc ${source} > ${output}
        DEPENDS ${source} COMMENT "Compressing ${output}" VERBATIM)
    set(duetwave_compressed ${duetwave_compressed} ${output} PARENT_SCOPE)
endfunction()
foreach(page IN ITEMS duetwave duetwave-mix)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/${page}.1.in ${CMAKE_BINARY_DIR}/packaging/${page}.1 @ONLY)
    duetwave_compress(${CMAKE_BINARY_DIR}/packaging/${page}.1 ${CMAKE_BINARY_DIR}/packaging/${page}.1.gz)
    install(FILES ${CMAKE_BINARY_DIR}/packaging/${page}.1.gz DESTINATION share/man/man1)
endforeach()
duetwave_compress(${CMAKE_SOURCE_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_target(duetwave_docs ALL DEPENDS ${duetwave_compressed})
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz ${CMAKE_SOURCE_DIR}/packaging/copyright
        DESTINATION share/doc/duetwave)
# Only the package says why lintian may pass over what it would report.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides DESTINATION share/lintian/overrides
        RENAME duetwave COMPONENT deb EXCLUDE_FROM_ALL)

# The package is built with the flags that dpkg-buildflags gives (the hardening
# among them); see DUETWAVE_DEBIAN_BUILDFLAGS and tools/build-package.sh.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME duetwave)
set(CPACK_PACKAGE_VENDOR Quorvane)
set(CPACK_PACKAGE_CONTACT "Quorvane <support@quorvane.example>")
# No Homepage: the project has no web site; its manual comes with the package.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mixes two MP3 files into one new MP3 file")
set(CPACK_PACKAGE_DESCRIPTION [[
Duetwave is a small desktop program that mixes two audio files (MP3, WAV,
FLAC, Ogg, tracker modules and more) into one new MP3 file: both are decoded,
mixed sample by sample at half volume each, and encoded with lame.
.
It comes with two sample pieces to try it on, and with duetwave-mix, the same
job on the command line for scripts and batch use.]])
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified deb)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from dpkg-shlibdeps (FFmpeg's through the decoder module);
# what is run or loaded by name is added here, and FFmpeg's libraries, whose
# decoders the program asks for by name. The xcb platform plugin ships in libqt6gui6 on Debian 12.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "lame, fonts-liberation, libavformat59, libavcodec59, libavutil57")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Builds made for checking, not for people, must not end up in a package, nor
# builds without the flags of a Debian package build.
set(CPACK_DUETWAVE_UNFIT "")
if(DUETWAVE_SANITIZE)
    list(APPEND CPACK_DUETWAVE_UNFIT "configured with DUETWAVE_SANITIZE")
endif()
if(DUETWAVE_DEV_SPLASH_WAIT)
    list(APPEND CPACK_DUETWAVE_UNFIT "configured with DUETWAVE_DEV_SPLASH_WAIT")
endif()
if(NOT DUETWAVE_DEBIAN_BUILDFLAGS)
    list(APPEND CPACK_DUETWAVE_UNFIT "configured without DUETWAVE_DEBIAN_BUILDFLAGS")
endif()
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/packaging/cpack-checks.cmake)

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

include(CPack)
