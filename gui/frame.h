// A frame with its caption set into the top edge. Under a skin (a style
// sheet) the frame is drawn by the sheet instead.
#pragma once

#include <QGroupBox>

namespace duetwave {

class Frame final : public QGroupBox {
    Q_OBJECT
  public:
    Frame(const QString& caption, QWidget* parent);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace duetwave
