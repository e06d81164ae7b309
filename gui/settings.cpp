#include "gui/settings.h"

#include <QSettings>

#include "core/floor/failure.h"

namespace duetwave {

QString UserSettings::GetSetting(const QString& key, const QString& defaultValue) {
    QSettings store(QSettings::NativeFormat, QSettings::UserScope,
                    QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication));
    return store.value(key, defaultValue).toString();
}

void UserSettings::SaveSetting(const QString& key, const QString& value) {
    QSettings store(QSettings::NativeFormat, QSettings::UserScope,
                    QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication));
    store.setValue(key, value);
    store.sync();
    if (store.status() != QSettings::NoError) {
        throw RuntimeFailure(
            errnum::kPermissionDenied,
            QStringLiteral("The settings could not be saved to %1").arg(store.fileName()));
    }
}

}  // namespace duetwave
