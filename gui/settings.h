// The per-user settings store: text values under organisation "Quorvane",
// application "Duetwave", where QSettings keeps them on this desktop; on
// Windows as strings under kWindowsSettingsKey.
#pragma once

#include <QString>
#include <memory>

class QSettings;

namespace duetwave {

class SettingsStore {
  public:
    virtual ~SettingsStore() = default;
    virtual QString GetSetting(const QString& key, const QString& defaultValue) = 0;
    // Throws RuntimeFailure when the store cannot be written.
    virtual void SaveSetting(const QString& key, const QString& value) = 0;
};

// The real store. Tests point it elsewhere through XDG_CONFIG_HOME.
class UserSettings final : public SettingsStore {
  public:
    QString GetSetting(const QString& key, const QString& defaultValue) override;
    void SaveSetting(const QString& key, const QString& value) override;
};

// The real store where this system keeps it (settings_posix.cpp,
// settings_windows.cpp): on Windows the registry key the settings have always
// had there, not the one QSettings would make of the organisation and
// application.
std::unique_ptr<QSettings> openUserSettingsStore();

inline constexpr char kOrganisation[] = "Quorvane";
inline constexpr char kApplication[] = "Duetwave";
inline constexpr char kWindowsSettingsKey[] =
    "HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\Quorvane\\Duetwave";

// Every key the program keeps, in one table.
namespace settingskey {
inline constexpr char kFirstInput[] = "Text1";   // the path in the first box
inline constexpr char kSecondInput[] = "Text2";  // the path in the second box
// "1" when the user asked to hide the splash; the name reads opposite.
inline constexpr char kShowAgain[] = "ShowAgain";
inline constexpr char kLastFolder[] = "LastFolder";  // where a file was last chosen
}  // namespace settingskey

}  // namespace duetwave
