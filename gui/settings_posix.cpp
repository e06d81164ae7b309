/*
 * Opens the per-user store in the native format, located by QSettings from the organisation and
 * application names.
 */
#include <QSettings>

#include "gui/settings.h"

namespace duetwave {

std::unique_ptr<QSettings> openUserSettingsStore() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QString::fromLatin1(kOrganisation),
                                       QString::fromLatin1(kApplication));
}

}  // namespace duetwave
