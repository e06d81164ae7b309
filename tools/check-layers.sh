#!/usr/bin/env bash
# Holds the source tree to its layers: a file includes only from its own
# folder or from a folder of a lower rank, and only the window program
# includes a Qt Gui or Widgets header. Prints each offending include and
# fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# Every folder of the program with its rank. Folders of one rank stand side by
# side and see nothing of each other: the four stages, and the two shells
# over the core (the window's job and duetwave-mix).
layers="
core/floor      0
core/files      1
core/pipeline   2
core/decoders   3
core/decode     4
core/match      4
core/mix        4
core/encode     4
core/mp3        4
ffmpeg          4
core/stream     5
job             6
cli             6
gui             7
"
# The one folder that may use Qt Gui and Widgets.
window_folder=gui

declare -A rank
for entry in $layers; do
    if [[ -z ${folder:-} ]]; then
        folder=$entry
    else
        rank[$folder]=$entry
        folder=
    fi
done

folder_of() {
    local path=$1
    while [[ $path == */* ]]; do
        path=${path%/*}
        [[ -n ${rank[$path]+set} ]] && { echo "$path"; return; }
    done
    echo ""
}

qt_include=$(qmake6 -query QT_INSTALL_HEADERS 2>/dev/null || echo /usr/include/x86_64-linux-gnu/qt6)
gui_headers=" "
for module in QtGui QtWidgets; do
    [ -d "$qt_include/$module" ] || continue
    gui_headers+=$(find "$qt_include/$module" -maxdepth 1 -type f -printf '%f ')
done

status=0
complain() {
    echo "check-layers: $1"
    status=1
}

while IFS= read -r file; do
    own=$(folder_of "$file")
    if [[ -z $own ]]; then
        [[ $file == tests/* || $file == bench/* || $file == tools/* ]] ||
            complain "$file: in no layer; give its folder a rank here"
        continue
    fi
    while IFS= read -r line; do
        number=${line%%:*}
        text=${line#*:}
        if [[ $text =~ ^#include\ \"([^\"]+)\" ]]; then
            included=${BASH_REMATCH[1]}
            theirs=$(folder_of "$included")
            if [[ -z $theirs ]]; then
                complain "$file:$number includes $included, which is in no layer"
            elif [[ $theirs != "$own" && ${rank[$theirs]} -ge ${rank[$own]} ]]; then
                complain "$file:$number includes $included from $theirs, which is not below $own"
            fi
        elif [[ $text =~ ^#include\ \<(Qt(Gui|Widgets)/)?([^\>/]+)\> ]]; then
            header=${BASH_REMATCH[3]}
            if [[ $own != "$window_folder" ]] &&
                [[ -n ${BASH_REMATCH[1]} || $gui_headers == *" $header "* ]]; then
                complain "$file:$number includes <$header>: only the window program uses Qt Gui and Widgets"
            fi
        fi
    done < <(grep -n '^#include' "$file" || true)
done < <(git ls-files '*.cpp' '*.h')

[ "$status" -eq 0 ] && echo "check-layers: every include points down"
exit "$status"
