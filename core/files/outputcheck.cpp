/*
 * Decides, before any work, whether an output can be written where it was asked for. It first
 * checks by file identity whether the output is one of the inputs, then asks the file layer for a
 * replacement plan and turns the plan's problem into the shell's text, with paths in native
 * separators. isStreamOutput tells "-" and existing pipes or devices apart from outputs replaced
 * as files.
 */
#include "core/files/outputcheck.h"

#include <QDir>
#include <algorithm>

#include "core/files/localfiles.h"

namespace duetwave {

bool isOneOf(FileLayer& files, const QString& outputPath, const QStringList& inputPaths) {
    const FileIdentity output = files.identify(outputPath);
    return std::any_of(inputPaths.begin(), inputPaths.end(), [&](const QString& input) {
        // sameFileAs is false when either file does not exist, so an output that does not exist
        // yet never matches an input.
        return files.identify(input).sameFileAs(output);
    });
}

QString outputRefusal(FileLayer& files, const QString& outputPath, const QStringList& inputPaths,
                      const RefusalWords& words) {
    // A shell's words need not name the file. The paths the file layer found
    // are named as the system writes paths.
    const auto naming = [](const char* text, const QString& path) {
        const QString said = QString::fromUtf8(text);
        // Only texts that hold %1 get the path, so a shell may give a fixed sentence for any of
        // them.
        return said.contains(QLatin1String("%1")) ? said.arg(path) : said;
    };
    // A failed mix would destroy the input it was told to overwrite.
    if (isOneOf(files, outputPath, inputPaths)) {
        return naming(words.isAnInput, QDir::toNativeSeparators(outputPath));
    }
    const ReplacementPlan plan = files.planReplacement(outputPath);
    const QString problemPath = QDir::toNativeSeparators(plan.problemPath);
    const auto say = [&](const char* text) { return naming(text, problemPath); };
    switch (plan.problem) {
        case ReplacementPlan::Problem::None:
            return {};
        case ReplacementPlan::Problem::IsFolder:
            return say(words.isFolder);
        case ReplacementPlan::Problem::NoFolder:
            return say(words.noFolder);
        case ReplacementPlan::Problem::FolderNotWritable:
            return say(words.folderNotWritable);
        case ReplacementPlan::Problem::FileNotWritable:
            return say(words.fileNotWritable);
        case ReplacementPlan::Problem::ReadOnly:
            return say(words.readOnly);
        case ReplacementPlan::Problem::NoRoomToKeepOld:
            // The two-argument arg fills %1 with the output's resolved target and %2 with the
            // aside folder the problem names.
            return QString::fromUtf8(words.noRoom)
                .arg(QDir::toNativeSeparators(plan.targetPath), problemPath);
    }
    // A problem value outside the listed ones gives no refusal.
    return {};
}

bool isStreamOutput(const QString& outputPath) {
    return outputPath == QLatin1String("-") || pathKind(outputPath) == PathKind::Stream;
}

}  // namespace duetwave
