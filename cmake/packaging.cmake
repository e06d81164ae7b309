# Installation layout and the Debian package.
#
# The program folder (the two executables with the samples, the splash picture,
# the hand cursor and the picture file beside them) goes to a prefix of its own,
# /opt/duetwave unless CMAKE_INSTALL_PREFIX says otherwise. The desktop
# integration (links on the PATH, the menu entry, the icons) goes elsewhere:
#
#   component "program"      the program folder, under CMAKE_INSTALL_PREFIX
#   component "desktop"      links, menu entry and icons under
#                            DUETWAVE_INTEGRATION_PREFIX (/usr/local), for
#                            `cmake --install` on a developer's machine
#   component "deb-desktop"  the same under /usr, only in the Debian package
#
# `cmake --install build` installs the first two; the package holds the first
# and the last, so neither ever writes into the other's place.

# Trees configured before this file existed hold CMake's own default, /usr/local.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT
   OR (NOT DEFINED DUETWAVE_PREFIX_SEEN AND CMAKE_INSTALL_PREFIX STREQUAL "/usr/local"))
    set(CMAKE_INSTALL_PREFIX /opt/duetwave CACHE PATH "Where the program folder is installed" FORCE)
endif()
set(DUETWAVE_PREFIX_SEEN ON CACHE INTERNAL "")
set(DUETWAVE_INTEGRATION_PREFIX /usr/local CACHE PATH
    "Where `cmake --install` puts the links, the menu entry and the icons (bin/, share/)")
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(duetwave_icon_sizes 16 32 48 64 128 256)

# Samples/ and Splash/ straight into /usr/local or /usr would be a mess to remove.
install(CODE [[
    if(CMAKE_INSTALL_PREFIX MATCHES "^/*(usr/*|usr/local/*)?$")
        message(FATAL_ERROR "The program folder needs a prefix of its own, not "
                            "${CMAKE_INSTALL_PREFIX}: use --prefix /opt/duetwave, for example.")
    endif()]] COMPONENT program)
install(TARGETS duetwave duetwave-mix RUNTIME DESTINATION . COMPONENT program)
install(FILES ${DUETWAVE_PROGRAM_DIR}/Samples/sample1.mp3 ${DUETWAVE_PROGRAM_DIR}/Samples/sample2.mp3
        DESTINATION Samples COMPONENT program)
install(FILES ${DUETWAVE_PROGRAM_DIR}/Splash/splash.png DESTINATION Splash COMPONENT program)
install(FILES ${DUETWAVE_PROGRAM_DIR}/HAND-M.CUR ${DUETWAVE_PROGRAM_DIR}/duetwave.png
        DESTINATION . COMPONENT program)

# Links, menu entry and icons under an absolute prefix. The links point at the
# program folder as installed (CMAKE_INSTALL_PREFIX at install time, so
# `--prefix` is honoured); the program resolves them to find its folder.
function(duetwave_install_desktop prefix component)
    foreach(size IN LISTS duetwave_icon_sizes)
        install(FILES ${CMAKE_BINARY_DIR}/icons/hicolor/${size}x${size}/apps/duetwave.png
                DESTINATION ${prefix}/share/icons/hicolor/${size}x${size}/apps
                COMPONENT ${component} ${ARGN})
    endforeach()
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/duetwave.desktop
            DESTINATION ${prefix}/share/applications COMPONENT ${component} ${ARGN})
    foreach(program IN ITEMS duetwave duetwave-mix)
        install(CODE "
            set(link \"\$ENV{DESTDIR}${prefix}/bin/${program}\")
            message(STATUS \"Linking: \${link} -> \${CMAKE_INSTALL_PREFIX}/${program}\")
            file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${prefix}/bin\")
            file(CREATE_LINK \"\${CMAKE_INSTALL_PREFIX}/${program}\" \"\${link}\" SYMBOLIC)
            list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${link}\")"
            COMPONENT ${component} ${ARGN})
    endforeach()
endfunction()

duetwave_install_desktop(${DUETWAVE_INTEGRATION_PREFIX} desktop)
duetwave_install_desktop(/usr deb-desktop EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME duetwave)
set(CPACK_PACKAGE_VENDOR Quorvane)
set(CPACK_PACKAGE_CONTACT "Quorvane <support@quorvane.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL https://www.quorvane.example/)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mixes two MP3 files into one new MP3 file")
set(CPACK_PACKAGE_DESCRIPTION [[
Duetwave is a small desktop program that mixes two audio files (MP3, WAV,
FLAC, Ogg, tracker modules and more) into one new MP3 file: both are decoded,
mixed sample by sample at half volume each, and encoded with lame.
.
It comes with two sample pieces to try it on, and with duetwave-mix, the same
job on the command line for scripts and batch use.]])
set(CPACK_STRIP_FILES ON)
# The package always installs under /opt/duetwave, whatever this build's prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /opt/duetwave)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL program deb-desktop)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from dpkg-shlibdeps; what is run or loaded by name is added
# here. The xcb platform plugin ships in libqt6gui6 on Debian 12.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "lame, fonts-liberation")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Builds made for checking, not for people, must not end up in a package.
set(CPACK_DUETWAVE_UNFIT "")
if(DUETWAVE_SANITIZE)
    list(APPEND CPACK_DUETWAVE_UNFIT DUETWAVE_SANITIZE)
endif()
if(DUETWAVE_DEV_SPLASH_WAIT)
    list(APPEND CPACK_DUETWAVE_UNFIT DUETWAVE_DEV_SPLASH_WAIT)
endif()
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/packaging/cpack-checks.cmake)

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

include(CPack)
