#include <windows.h>

#include <QDir>

#include "core/decoders/modulelibrary.h"
#include "core/floor/windowsfailure.h"

namespace duetwave::decoding {

// The libraries the module needs are looked for in its own folder and the
// system's, never on PATH or in the current folder.
void* openLibrary(const QString& path, QString* why) {
    const HMODULE library = ::LoadLibraryExW(
        reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()), nullptr,
        LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (library == nullptr) *why = windowsReason(::GetLastError());
    return reinterpret_cast<void*>(library);
}

void* librarySymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void closeLibrary(void* library) {
    ::FreeLibrary(static_cast<HMODULE>(library));
}

QString notLoadingAdvice() {
    return QStringLiteral("reinstall Duetwave");
}

}  // namespace duetwave::decoding
