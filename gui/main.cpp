// The window program: builds the real services and the main window, runs its
// start-up, and hands over to the event loop.
#include <QApplication>
#include <memory>

#include "core/decode/bass.h"
#include "core/files/localfiles.h"
#include "core/floor/programfolder.h"
#include "gui/applicationicon.h"
#include "gui/commondialog.h"
#include "gui/desktopservices.h"
#include "gui/form1.h"
#include "gui/nodesktop.h"
#include "gui/qtmessages.h"
#include "gui/settings.h"
#include "job/mixingjob.h"

int main(int argc, char** argv) {
    using namespace duetwave;
    std::unique_ptr<QApplication> application;
    {
        // Only the start of the platform plugin ends the program this way.
        const NoDesktopExit noDesktop;
        application = std::make_unique<QApplication>(argc, argv);
    }
    QApplication::setOrganizationName(QString::fromLatin1(kOrganisation));
    QApplication::setApplicationName(QString::fromLatin1(kApplication));
    const QString folder = programFolder();
    // Every window, a message box without an owner too, shows the program's
    // icon; the main window is given its own at start-up as well.
    QApplication::setWindowIcon(applicationIcon(folder));

    QtMessageSink messages;
    QtFileChooser chooser;
    UserSettings settings;
    QtDesktopServices desktop;
    SystemRandomSource random;
    ImmediateProcessEnder ender;
    QtEventPump pump;
    SteadyClock clock;
    LocalFiles files;
    const std::unique_ptr<AudioLibrary> audio = makeDecodingLayer(files);
    const auto startMixing = [&](const JobWindowParts& window) {
        return std::make_unique<MixingJob>(JobServices{
            .window = window.window,
            .dialog = window.dialog,
            .progress = window.progress,
            .messages = messages,
            .pump = pump,
            .clock = clock,
            .converter = window.converter,
            .files = files,
            .location = window.location,
            .programFolder = folder,
            .temporaryBase = {},  // the system's
        });
    };

    Form1 form(Form1Services{
        .messages = messages,
        .chooser = chooser,
        .settings = settings,
        .desktop = desktop,
        .random = random,
        .ender = ender,
        .audio = *audio,
        .pump = pump,
        .clock = clock,
        .files = files,
        .makeJob = startMixing,
        .programFolder = folder,
    });
    form.Form_Load();
    form.show();
    return QApplication::exec();
}
