// Test doubles for the window's settings store.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include "core/floor/failure.h"
#include "gui/settings.h"

namespace duetwave::testing {

// A store that keeps nothing and refuses every write, counting the attempts.
class RefusingSettings final : public SettingsStore {
  public:
    QString GetSetting(const QString&, const QString& defaultValue) override {
        return defaultValue;
    }
    void SaveSetting(const QString&, const QString&) override {
        ++attempts;
        throw RuntimeFailure(errnum::kPermissionDenied, QStringLiteral("Permission denied"));
    }
    int attempts = 0;
};

// A settings store in memory.
class MemorySettings final : public SettingsStore {
  public:
    QString GetSetting(const QString& key, const QString& defaultValue) override {
        return values.contains(key) ? values.value(key) : defaultValue;
    }
    void SaveSetting(const QString& key, const QString& value) override {
        writes << key + QLatin1Char('=') + value;
        values.insert(key, value);
    }
    QMap<QString, QString> values;
    QStringList writes;
};

}  // namespace duetwave::testing
