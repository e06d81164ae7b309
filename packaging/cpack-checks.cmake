# Read by cpack: refuses to package a build that is not fit for people.
if(CPACK_DUETWAVE_UNFIT)
    list(JOIN CPACK_DUETWAVE_UNFIT "; " unfit)
    message(FATAL_ERROR "This build is not fit for a package (${unfit}): "
                        "build the package with tools/build-package.sh.")
endif()
