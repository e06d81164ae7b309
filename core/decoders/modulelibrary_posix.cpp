/*
 * Loads and unloads a library by its path through dlopen and dlclose, and finds its entry points
 * through dlsym.
 */
#include <dlfcn.h>

#include <QFile>

#include "core/decoders/modulelibrary.h"

namespace duetwave::decoding {

void* openLibrary(const QString& path, QString* why) {
    // RTLD_NOW makes a missing symbol fail here, with dlerror naming it, rather than at a later
    // call.
    void* library = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library) *why = QString::fromLocal8Bit(::dlerror());
    return library;
}

void* librarySymbol(void* library, const char* name) {
    return ::dlsym(library, name);
}

void closeLibrary(void* library) {
    ::dlclose(library);
}

QString notLoadingAdvice() {
    return QStringLiteral(
        "install Debian's libavformat59, libavcodec59 and libavutil57, or reinstall Duetwave");
}

}  // namespace duetwave::decoding
