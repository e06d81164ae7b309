// A path box that also takes a file dropped from the file manager, and does
// not type the letter of an Alt shortcut the window does not have.
#pragma once

#include <QLineEdit>

namespace duetwave {

class PathBox final : public QLineEdit {
    Q_OBJECT
  public:
    explicit PathBox(QWidget* parent);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

}  // namespace duetwave
