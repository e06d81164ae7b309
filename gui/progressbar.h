// The progress bar of the main window: a value from 0 to 100 and a text drawn
// centred on the bar, as the mixing job and the merge drive it. A screen
// reader hears the text as the bar's name and both as they change.
#pragma once

#include <QString>
#include <QWidget>

#include "core/pipeline/progressdisplay.h"

namespace duetwave {

class ProgressBar final : public QWidget, public ProgressDisplay {
    Q_OBJECT
  public:
    explicit ProgressBar(QWidget* parent = nullptr);

    // Refuses a value outside 0..100 with a RuntimeFailure and keeps the old one.
    void setValue(int value) override;
    void setText(const QString& text) override;
    // The bar's range is fixed at 0..100, so this member has no visible effect.
    void setMember2(int value) override;

    int value() const { return value_; }
    const QString& text() const { return text_; }
    int member2() const { return member2_; }

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int value_ = 0;
    QString text_;
    int member2_ = 100;
};

}  // namespace duetwave
