// The per-user settings store: text values under organisation "Quorvane",
// application "Duetwave", where QSettings keeps them on this desktop.
#pragma once

#include <QString>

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

inline constexpr char kOrganisation[] = "Quorvane";
inline constexpr char kApplication[] = "Duetwave";

}  // namespace duetwave
