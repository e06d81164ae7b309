// The splash window: a borderless picture from the "Splash" folder beside the
// program, shown for a few seconds at start-up unless the user switched it off.
#pragma once

#include <QImage>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include "gui/twips.h"

class QCheckBox;

namespace duetwave {

class Clock;
class EventPump;
class MessageSink;
class SettingsStore;

// Seconds the splash stays up: 4, or 0.4 in a build made with the
// DUETWAVE_DEV_SPLASH_WAIT option for development runs.
double splashSeconds();

// One of the window's frame lines, drawn by the window as a one-pixel line in
// the window-text colour; found by its object name ("Line1" .. "Line4").
class SplashLine final : public QObject {
    Q_OBJECT
  public:
    SplashLine(const QString& name, int x1Twips, int y1Twips, int x2Twips, int y2Twips,
               QObject* parent);
    void setEnds(int x1Twips, int y1Twips, int x2Twips, int y2Twips);
    int x1Twips() const { return x1_; }
    int y1Twips() const { return y1_; }
    int x2Twips() const { return x2_; }
    int y2Twips() const { return y2_; }

  private:
    int x1_, y1_, x2_, y2_;
};

// The windowless picture element "Image1": draws its picture at natural size
// in its top-left corner and takes the picture's size when given one.
class SplashImage final : public QObject {
    Q_OBJECT
  public:
    explicit SplashImage(QObject* parent);
    void setPicture(const QImage& picture);
    const QImage& picture() const { return picture_; }
    QRect twips() const { return twips_; }
    void setTwips(const QRect& twips) { twips_ = twips; }

  private:
    QImage picture_;
    QRect twips_;
};

class Splash final : public QWidget {
    Q_OBJECT
  public:
    // messages: where a failure to store the check box's state is reported.
    Splash(SettingsStore& settings, MessageSink& messages, Clock& clock, EventPump& pump,
           QString programFolder, QWidget* parent = nullptr);

    // Shows the first picture of the "Splash" folder for splashSeconds(), then
    // hides the window (it is never destroyed). Returns at once when the
    // "ShowAgain" switch says skip or there is no picture. Throws RuntimeFailure
    // for a switch that is no number and for a file that is no picture.
    void SplashShow();

    QCheckBox& Check1() const { return *check1_; }
    SplashLine& line(int number) const;  // 1 .. 4
    SplashImage& Image1() const { return *image1_; }
    QRect check1Twips() const { return check1Twips_; }
    QSize sizeTwips() const { return sizeTwips_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void Check1_Click();
    void setCheck1Twips(const QRect& twips);
    void setSizeTwips(const QSize& twips);
    QString firstPictureName() const;

    SettingsStore& settings_;
    MessageSink& messages_;
    Clock& clock_;
    EventPump& pump_;
    QString programFolder_;
    QCheckBox* check1_;
    SplashLine* lines_[4];
    SplashImage* image1_;
    QRect check1Twips_;
    QSize sizeTwips_;
};

}  // namespace duetwave
