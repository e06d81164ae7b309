#!/usr/bin/env bash
# Holds the source tree to its layers: a file includes only from its own
# layer or those below it, the core (app/base and mixing) and duetwave-mix
# include no Qt Gui or Widgets header, and the decoders nothing of the layer
# built on them. Prints each offending include and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# The layers from the bottom up; a folder's rank is its line number here.
# duetwave-mix stands beside the window's layers and sees only the core.
rank_of() {
    case "$1" in
        app/base/*) echo 0 ;;
        mixing/*) echo 1 ;;
        terminal/*) echo 2 ;;
        app/shell/*) echo 2 ;;
        ui/*) echo 3 ;;
        app/*) echo 4 ;;
        *) echo -1 ;;
    esac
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
    own=$(rank_of "$file")
    [ "$own" -ge 0 ] || continue
    while IFS= read -r line; do
        number=${line%%:*}
        text=${line#*:}
        if [[ $text =~ ^#include\ \"([^\"]+)\" ]]; then
            included=${BASH_REMATCH[1]}
            theirs=$(rank_of "$included")
            if [ "$theirs" -gt "$own" ]; then
                complain "$file:$number includes $included from a layer above it"
            elif [[ $file == terminal/* && ($included == app/shell/* || $included == ui/* ||
                    $included == mixing/mixingjob.h) ]]; then
                complain "$file:$number includes $included: duetwave-mix uses the core only"
            elif [[ $file == mixing/decoders/* && $included == mixing/* &&
                    $included != mixing/decoders/* ]] &&
                ! [[ $included =~ ^mixing/(filelayer|byteorder|riffwave|wavelayout|mpegprobe|mpegwave|trailingtags|uniquefd)\.h$ ]]; then
                complain "$file:$number includes $included: the decoders stand below the layer that uses them"
            fi
        elif [[ $text =~ ^#include\ \<(Qt(Gui|Widgets)/)?([^\>/]+)\> ]]; then
            header=${BASH_REMATCH[3]}
            if [[ $file == app/base/* || $file == mixing/* || $file == terminal/* ]] &&
                [[ -n ${BASH_REMATCH[1]} || $gui_headers == *" $header "* ]]; then
                complain "$file:$number includes <$header>: the core and duetwave-mix use Qt Core only"
            fi
        fi
    done < <(grep -n '^#include' "$file" || true)
done < <(git ls-files '*.cpp' '*.h')

[ "$status" -eq 0 ] && echo "check-layers: every include points down"
exit "$status"
