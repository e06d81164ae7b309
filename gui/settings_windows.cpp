/*
 * Opens the per-user store at the fixed registry path kWindowsSettingsKey.
 */
#include <QSettings>

#include "gui/settings.h"

namespace duetwave {

std::unique_ptr<QSettings> openUserSettingsStore() {
    return std::make_unique<QSettings>(QString::fromLatin1(kWindowsSettingsKey),
                                       QSettings::NativeFormat);
}

}  // namespace duetwave
