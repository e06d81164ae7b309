#include <QDir>
#include <QFileInfo>

#include "core/encode/lame.h"
#include "core/floor/errornumbers.h"
#include "core/floor/failure.h"
#include "core/floor/windowspaths.h"

namespace duetwave {
namespace {

// lame.exe keeps each path in MAX_PATH bytes of UTF-8 and cuts a longer one
// short: it would write some other file and say it had succeeded.
constexpr qsizetype kEncoderPathBytes = 260;

}  // namespace

QString encoderFileName() {
    return QStringLiteral("lame.exe");
}

// lame.exe is given the whole path in Windows' own form, marked when it runs
// past MAX_PATH (it opens files by their Unicode names, and only a marked path
// may be that long), so no path reads as a switch; a path it cannot hold is
// refused here.
QString encoderFileArgument(const QString& path) {
    const QString argument =
        windowspaths::markedWhenLong(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
    if (argument.toUtf8().size() <= kEncoderPathBytes) return argument;
    FailureReport report;
    report.kind = FailureReport::Kind::EncoderFailed;
    report.number = errnum::kBadFileNameOrNumber;
    report.path = QDir::toNativeSeparators(QFileInfo(path).absolutePath());
    report.reason =
        QStringLiteral(
            "The MP3 encoder (lame.exe) takes paths of at most %1 bytes, and a file in this "
            "folder has a longer one. Please choose a folder with a shorter path")
            .arg(kEncoderPathBytes);
    report.description =
        QStringLiteral(
            "The MP3 encoder (lame.exe) cannot write in %1: it takes paths of at most %2 "
            "bytes, and a file in this folder has a longer one.\r\rPlease choose a folder "
            "with a shorter path.")
            .arg(report.path, QString::number(kEncoderPathBytes));
    throw RuntimeFailure(report);
}

}  // namespace duetwave
