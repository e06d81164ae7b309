// What the test support does the Windows way: file attributes, the stand-in
// encoder as a program of its own, processes by handle.
#include <gtest/gtest.h>
#include <windows.h>

#include <QDir>
#include <QFile>

#include "core/floor/uniquehandle.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/fileattributes.h"

namespace duetwave::testing {
namespace {

bool addAttribute(const QString& path, DWORD attribute) {
    // Kept for as long as name points into it.
    const QString native = QDir::toNativeSeparators(path);
    const auto* name = reinterpret_cast<const wchar_t*>(native.utf16());
    const DWORD attributes = ::GetFileAttributesW(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    // Wine shows a name that begins with a dot as hidden already, and may
    // have nowhere to store an attribute set again.
    if ((attributes & attribute) == attribute) return true;
    return ::SetFileAttributesW(name, attributes | attribute) != 0;
}

}  // namespace

int openHandleCount() {
    DWORD count = 0;
    EXPECT_NE(::GetProcessHandleCount(::GetCurrentProcess(), &count), 0);
    return static_cast<int>(count);
}

bool markHidden(const QString& path) {
    return addAttribute(path, FILE_ATTRIBUTE_HIDDEN);
}

bool markSystem(const QString& path) {
    return addAttribute(path, FILE_ATTRIBUTE_SYSTEM);
}

QString writeStandInEncoder(const QString& folder, const QByteArray& plan) {
    const QString program = QDir(folder).filePath(QStringLiteral("lame.exe"));
    QFile::remove(program);
    EXPECT_TRUE(QFile::copy(QStringLiteral(DUETWAVE_STANDIN_ENCODER), program));
    writeAll(QDir(folder).filePath(QStringLiteral("lame.plan")), plan);
    return program;
}

bool processRunning(qint64 processId) {
    const UniqueHandle process(
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId)));
    DWORD exitCode = 0;
    return process.valid() && ::GetExitCodeProcess(process.get(), &exitCode) != 0 &&
           exitCode == STILL_ACTIVE;
}

}  // namespace duetwave::testing
