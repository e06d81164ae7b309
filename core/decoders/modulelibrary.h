// A library of the program's own, loaded by its full path and never looked
// for anywhere else; the system's own way (modulelibrary_posix.cpp,
// modulelibrary_windows.cpp).
#pragma once

#include <QString>

namespace duetwave::decoding {

// The loaded library, or null with why it did not load (the system names the
// library or the symbol that is missing) in *why.
void* openLibrary(const QString& path, QString* why);
void* librarySymbol(void* library, const char* name);
void closeLibrary(void* library);

// What to do when the module is there but does not load.
QString notLoadingAdvice();

}  // namespace duetwave::decoding
