// The stand-in for the skin framework component "SkinFramework1": a skin is a
// Qt style sheet, loaded from a file and applied to a window. Its members keep
// the component's numbers; every call is logged so tests can see the order.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QWidget;

namespace duetwave {

class SkinFramework final : public QObject {
    Q_OBJECT
  public:
    explicit SkinFramework(QObject* parent = nullptr);

    // Member 2: reads the style sheet at path; the second text is unused.
    // Returns false (and keeps no sheet) when the file cannot be read.
    bool loadSkin(const QString& path, const QString& iniName);
    // Member 1: option flags. Bit value 1 asks for the sheet to reach the
    // window's children too, which a Qt style sheet always does.
    int options();
    void setOptions(int flags);
    // Members 5 and 10: two switches with no effect on a style sheet.
    void setMember5(bool on);
    void setMember10(bool on);
    // Member 3: gives the loaded sheet to the window.
    void applyWindow(QWidget& window);

    const QString& styleSheet() const { return styleSheet_; }
    // One entry per call, such as "2 load /p/x/o.cjs", "1 get", "1 set 1",
    // "5 set true", "10 set true", "3 apply Form1".
    const QStringList& calls() const { return calls_; }

  private:
    QString styleSheet_;
    int options_ = 0;
    bool member5_ = false;
    bool member10_ = false;
    QStringList calls_;
};

}  // namespace duetwave
