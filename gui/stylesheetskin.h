// The stand-in for the skin framework component "SkinFramework1": a skin is a
// Qt style sheet, loaded from a file and applied to a window.
#pragma once

#include <QObject>
#include <QString>

#include "gui/skinframework.h"

namespace duetwave {

class StyleSheetSkin final : public QObject, public SkinFramework {
    Q_OBJECT
  public:
    explicit StyleSheetSkin(QObject* parent = nullptr);

    bool loadSkin(const QString& path, const QString& iniName) override;
    // Bit value 1 asks for the sheet to reach the window's children too,
    // which a Qt style sheet always does.
    int options() override { return options_; }
    void setOptions(int flags) override { options_ = flags; }
    // No effect on a style sheet.
    void setMember5(bool on) override { member5_ = on; }
    void setMember10(bool on) override { member10_ = on; }
    void applyWindow(QWidget& window) override;

    const QString& styleSheet() const { return styleSheet_; }

  private:
    QString styleSheet_;
    int options_ = 0;
    bool member5_ = false;
    bool member10_ = false;
};

}  // namespace duetwave
