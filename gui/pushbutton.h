// The push button of the main window: a Qt push button that also tells when
// the pointer moves over it, so the window can switch to its hand cursor, and
// that Enter presses as Space does.
#pragma once

#include <QPushButton>

namespace duetwave {

class PushButton final : public QPushButton {
    Q_OBJECT
  public:
    PushButton(const QString& caption, QWidget* parent);

  signals:
    void mouseMoved();

  protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace duetwave
