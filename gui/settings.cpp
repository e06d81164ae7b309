#include "gui/settings.h"

#include <QSettings>
#include <memory>

#include "core/floor/failure.h"

namespace duetwave {
namespace {

// On Windows the settings live in the registry key they have always had there,
// not in the one QSettings would make of the organisation and application.
std::unique_ptr<QSettings> openStore() {
#ifdef Q_OS_WIN
    return std::make_unique<QSettings>(QString::fromLatin1(kWindowsSettingsKey),
                                       QSettings::NativeFormat);
#else
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QString::fromLatin1(kOrganisation),
                                       QString::fromLatin1(kApplication));
#endif
}

}  // namespace

QString UserSettings::GetSetting(const QString& key, const QString& defaultValue) {
    return openStore()->value(key, defaultValue).toString();
}

void UserSettings::SaveSetting(const QString& key, const QString& value) {
    const std::unique_ptr<QSettings> store = openStore();
    store->setValue(key, value);
    store->sync();
    if (store->status() != QSettings::NoError) {
        throw RuntimeFailure(
            errnum::kPermissionDenied,
            QStringLiteral("The settings could not be saved to %1").arg(store->fileName()));
    }
}

}  // namespace duetwave
