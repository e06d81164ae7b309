/*
 * Each call opens a fresh QSettings from openUserSettingsStore for its read or write.
 */
#include "gui/settings.h"

#include <QSettings>

#include "core/floor/failure.h"

namespace duetwave {

QString UserSettings::GetSetting(const QString& key, const QString& defaultValue) {
    return openUserSettingsStore()->value(key, defaultValue).toString();
}

void UserSettings::SaveSetting(const QString& key, const QString& value) {
    const std::unique_ptr<QSettings> store = openUserSettingsStore();
    store->setValue(key, value);
    // Syncing writes at once, so a failed write shows in status() and becomes a RuntimeFailure.
    store->sync();
    if (store->status() != QSettings::NoError) {
        throw RuntimeFailure(
            errnum::kPermissionDenied,
            QStringLiteral("The settings could not be saved to %1").arg(store->fileName()));
    }
}

}  // namespace duetwave
