# Copies into the staged program folder the DLLs its programs, its module and
# its plugins load from the library cache, and the ones those load in turn:
#   cmake -DSTAGE=DIR -DSEARCH=DIR -DOBJDUMP=PROGRAM -P dlls.cmake
# Windows' own DLLs are not in SEARCH and stay out. Windows matches DLL names
# without regard to case, and so does this, on a file system that does not.
# (file(GET_RUNTIME_DEPENDENCIES) of Debian 12's CMake lowers every DLL name
# it reads and then finds no Qt6Core.dll on such a file system.)
cmake_minimum_required(VERSION 3.25)
foreach(variable IN ITEMS STAGE SEARCH OBJDUMP)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "dlls.cmake: ${variable} is not set")
    endif()
endforeach()
file(GLOB available RELATIVE "${SEARCH}" "${SEARCH}/*.dll")
foreach(name IN LISTS available)
    string(TOLOWER "${name}" lower)
    set("found_${lower}" "${name}")
endforeach()

file(GLOB_RECURSE pending "${STAGE}/*.exe" "${STAGE}/*.dll")
set(seen "")
while(pending)
    list(POP_FRONT pending binary)
    execute_process(COMMAND "${OBJDUMP}" -p "${binary}" OUTPUT_VARIABLE dump
                    COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
    foreach(import IN LISTS imports)
        string(REGEX REPLACE "^DLL Name: " "" name "${import}")
        string(STRIP "${name}" name)
        string(TOLOWER "${name}" lower)
        if(lower IN_LIST seen OR NOT DEFINED "found_${lower}")
            continue()
        endif()
        list(APPEND seen "${lower}")
        set(file "${found_${lower}}")
        if(NOT EXISTS "${STAGE}/${file}")
            file(COPY "${SEARCH}/${file}" DESTINATION "${STAGE}")
            message(STATUS "Installing: ${STAGE}/${file}")
        endif()
        list(APPEND pending "${STAGE}/${file}")
    endforeach()
endwhile()
