// What every stage runs with, whichever shell composes the stages: its files,
// the window system it keeps live, the token that stops it, whoever follows
// its progress, and where a bundled encoder may lie.
#pragma once

#include <QString>

#include "core/files/filelayer.h"
#include "core/floor/canceltoken.h"
#include "core/floor/eventpump.h"
#include "core/pipeline/stage.h"

namespace duetwave {

struct StageContext {
    FileLayer& files;
    EventPump& pump;
    QString programFolder = QString();
    // Non-const: a stage that waits on a child process registers there how
    // to end it.
    CancelToken* cancel = nullptr;
    ProgressSink* progress = nullptr;

    // Tells the progress, where there is one, that a stage begins.
    void begins(Stage stage, const QString& inputPath = QString()) const {
        if (progress != nullptr) progress->stageBegins(stage, inputPath);
    }
};

}  // namespace duetwave
