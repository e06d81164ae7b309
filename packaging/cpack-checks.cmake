# Read by cpack: refuses to package a build configured for checking rather than use.
if(CPACK_DUETWAVE_UNFIT)
    message(FATAL_ERROR "This build is configured with ${CPACK_DUETWAVE_UNFIT}; "
                        "package a build configured without it.")
endif()
