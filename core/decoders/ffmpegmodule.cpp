// Loads the FFmpeg decoders once per process, on the first file that needs
// them, from the program folder only: never from the library path, so that
// the program always runs the decoders it was built with. Two threads may
// open inputs at once (the segmented mix); the first loads, the other waits.
// The module stays loaded to the end: the decoders it makes live in it.
#include "core/decoders/ffmpegmodule.h"

#include <QFileInfo>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/decoders/modulelibrary.h"
#include "core/floor/programfolder.h"

namespace duetwave::decoding {
namespace {

struct ModuleLoad {
    const FfmpegModule* module = nullptr;
    QString problem;  // why module is null
};

QString notLoaded(const QString& why) {
    return QStringLiteral("cannot be read without Duetwave's FFmpeg decoders, %1").arg(why);
}

ModuleLoad load() {
    const QString folder = programFolder();
    const QString path = inFolder(folder, QString::fromLatin1(kFfmpegModuleFileName));
    if (folder.isEmpty() || !QFileInfo(path).isFile()) {
        return {nullptr, notLoaded(QStringLiteral("and %1 is missing: reinstall Duetwave (MP3 "
                                                  "files and modules are read without it)")
                                       .arg(path))};
    }
    QString why;
    void* handle = openLibrary(path, &why);
    if (!handle) {
        return {
            nullptr,
            notLoaded(QStringLiteral("which do not load (%1): %2").arg(why, notLoadingAdvice()))};
    }
    const auto entry =
        reinterpret_cast<FfmpegModuleEntry>(librarySymbol(handle, kFfmpegModuleEntry));
    const FfmpegModule* module = entry ? entry() : nullptr;
    if (!module || module->interface != kFfmpegModuleInterface ||
        std::strcmp(module->version, DUETWAVE_VERSION) != 0) {
        closeLibrary(handle);
        return {nullptr, notLoaded(QStringLiteral("and %1 belongs to another version of Duetwave: "
                                                  "reinstall Duetwave")
                                       .arg(path))};
    }
    return {module, QString()};
}

struct ModuleState {
    std::once_flag once;
    std::atomic<bool> tried{false};
    ModuleLoad load;
};

ModuleState& state() {
    static ModuleState loaded;
    return loaded;
}

const ModuleLoad& loadedModule() {
    ModuleState& module = state();
    std::call_once(module.once, [&module] {
        module.load = load();
        module.tried.store(true, std::memory_order_release);
    });
    return module.load;
}

}  // namespace

std::unique_ptr<Decoder> openFfmpegDecoder(OpenFile& file) {
    const ModuleLoad& ffmpeg = loadedModule();
    if (!ffmpeg.module) return nullptr;
    return std::unique_ptr<Decoder>(ffmpeg.module->open(file));
}

std::optional<RuntimeFailure> ffmpegModuleFailure(const QString& path) {
    const ModuleState& module = state();
    if (!module.tried.load(std::memory_order_acquire) || module.load.module) return std::nullopt;
    return RuntimeFailure(FailureReport::Kind::UnreadableInput, errnum::kLibraryNotLoaded,
                          module.load.problem, path);
}

}  // namespace duetwave::decoding
