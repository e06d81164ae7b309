#include "gui/accessibility.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>

#include "gui/form1.h"
#include "gui/progressbar.h"
#include "gui/splash.h"

namespace duetwave {
namespace {

// The bar as a reader speaks it: its text is its name ("Converting Song
// One.mp3 Step 1"), its value a percentage.
class AccessibleProgressBar final : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit AccessibleProgressBar(ProgressBar* bar)
        : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    QString text(QAccessible::Text which) const override {
        switch (which) {
            case QAccessible::Name:
                return bar()->text();
            case QAccessible::Value:
                return QStringLiteral("%1%").arg(bar()->value());
            default:
                return QAccessibleWidget::text(which);
        }
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) {
            return static_cast<QAccessibleValueInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    QVariant currentValue() const override { return bar()->value(); }
    void setCurrentValue(const QVariant&) override {}  // only the job moves the bar
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

  private:
    ProgressBar* bar() const { return static_cast<ProgressBar*>(widget()); }
};

// Qt describes a top-level widget of its own kind as a plain client area.
QAccessibleInterface* describe(const QString&, QObject* object) {
    if (auto* bar = qobject_cast<ProgressBar*>(object)) return new AccessibleProgressBar(bar);
    if (qobject_cast<Form1*>(object) != nullptr || qobject_cast<Splash*>(object) != nullptr) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    }
    return nullptr;
}

}  // namespace

void describeToScreenReaders() {
    QAccessible::installFactory(describe);
}

}  // namespace duetwave
