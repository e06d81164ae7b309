// The skin framework component "SkinFramework1" as start-up uses it, its
// members under the component's numbers. What a skin is lies with whatever
// stands in for the component: the window library's is a Qt style sheet.
#pragma once

#include <QString>

class QWidget;

namespace duetwave {

class SkinFramework {
  public:
    virtual ~SkinFramework() = default;
    // Member 2: loads the skin at path; the second text is unused. Returns
    // false (and keeps no skin) when the file cannot be read.
    virtual bool loadSkin(const QString& path, const QString& iniName) = 0;
    // Member 1: option flags.
    virtual int options() = 0;
    virtual void setOptions(int flags) = 0;
    // Members 5 and 10: two switches.
    virtual void setMember5(bool on) = 0;
    virtual void setMember10(bool on) = 0;
    // Member 3: gives the loaded skin to the window.
    virtual void applyWindow(QWidget& window) = 0;
};

}  // namespace duetwave
