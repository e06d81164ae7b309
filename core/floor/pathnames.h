// Where a path's folder ends and its name begins. Windows takes '\' and '/'
// alike as separators; elsewhere a '\' is a character of a name. Both ways
// are here on every system, so that either is tested wherever the tests run.
#pragma once

#include <QString>
#include <algorithm>

namespace duetwave {

enum class PathStyle { Posix, Windows };

#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;
#endif

// The position of path's last separator, or -1 when it has none.
inline qsizetype lastSeparator(const QString& path, PathStyle style = kNativePathStyle) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (style == PathStyle::Posix) return slash;
    return std::max(slash, path.lastIndexOf(QLatin1Char('\\')));
}

// What follows the last separator: the file name, empty for a folder path
// that ends in one.
inline QString nameInPath(const QString& path, PathStyle style = kNativePathStyle) {
    return path.mid(lastSeparator(path, style) + 1);
}

// What comes before the last separator: ".", for a bare name; the root itself
// ("/", "C:\") for a name right under it.
inline QString folderInPath(const QString& path, PathStyle style = kNativePathStyle) {
    const qsizetype separator = lastSeparator(path, style);
    if (separator < 0) return QStringLiteral(".");
    const bool atRoot = separator == 0 || (style == PathStyle::Windows && separator == 2 &&
                                           path.at(1) == QLatin1Char(':'));
    return path.left(atRoot ? separator + 1 : separator);
}

}  // namespace duetwave
