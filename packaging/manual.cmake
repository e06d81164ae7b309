# Makes the manual, one HTML page, from the README: cmark turns the Markdown
# into HTML and each picture goes into the page itself, so the page is whole
# wherever it is installed. The window names this page as the maker's home
# and contact page.
#
#   cmake -DCMARK=cmark -DREADME=README.md -DOUTPUT=manual.html -P manual.cmake
foreach(variable IN ITEMS CMARK README OUTPUT)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "manual.cmake: ${variable} is not set")
    endif()
endforeach()
get_filename_component(source_dir "${README}" DIRECTORY)

execute_process(COMMAND "${CMARK}" "${README}" OUTPUT_VARIABLE body COMMAND_ERROR_IS_FATAL ANY)

string(REGEX MATCHALL "src=\"[^\":]+\\.png\"" pictures "${body}")
list(REMOVE_DUPLICATES pictures)
foreach(attribute IN LISTS pictures)
    string(REGEX REPLACE "^src=\"(.*)\"$" "\\1" picture "${attribute}")
    execute_process(COMMAND base64 -w0 "${source_dir}/${picture}" OUTPUT_VARIABLE encoded
                    COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "${attribute}" "src=\"data:image/png;base64,${encoded}\"" body "${body}")
endforeach()

file(WRITE "${OUTPUT}.part" "<!DOCTYPE html>
<html lang=\"en\">
<head>
<meta charset=\"utf-8\">
<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">
<meta name=\"color-scheme\" content=\"light dark\">
<title>Duetwave manual</title>
<style>
body { font-family: sans-serif; max-width: 52em; margin: 2em auto; padding: 0 1em; line-height: 1.5; }
pre { overflow-x: auto; padding: 0.5em; background: rgba(128, 128, 128, 0.12); }
img { max-width: 100%; }
</style>
</head>
<body>
${body}</body>
</html>
")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
