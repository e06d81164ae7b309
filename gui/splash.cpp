/*
 * Builds the splash window in twips, as its layout is given, and shows it once at start-up.
 * SplashShow reads the ShowAgain setting and picks the first ordinary file in the Splash folder.
 * It loads that file into Image1, sizes the window to the picture plus a strip, moves the check
 * box to the bottom and sets the four frame lines. It then shows, centres, pauses and hides the
 * window. Clicking the check box writes the switch back; paintEvent draws the picture and lines
 * from their twips.
 */
#include "gui/splash.h"

#include <QCheckBox>
#include <QDir>
#include <QImageReader>
#include <QPaintEvent>
#include <QPainter>
#include <cmath>
#include <utility>

#include "core/floor/eventpump.h"
#include "core/floor/failure.h"
#include "core/floor/fileexists.h"
#include "core/floor/messages.h"
#include "core/floor/programfolder.h"
#include "gui/accessibility.h"
#include "gui/centerform.h"
#include "gui/settings.h"
#include "gui/twips.h"
#include "gui/windowcolours.h"

namespace duetwave {

namespace {

// Extra height added to the picture's to give the window's height.
constexpr int kBelowPictureTwips = 300;
// How far in from the window's edges the right and bottom frame lines sit.
constexpr int kFrameInsetTwips = 10;
// The frame lines run this far, past the window's size, so each is cut off at the window's edge.
constexpr int kFrameLineTwips = 10000;
constexpr int kCheckBoxGapTwips = 20;

// A line lies on the pixel its twip position falls in, so a line 10 twips in
// from an edge stands on the last pixel inside the window.
int pixelHolding(int twips) {
    // For a window 4550 twips wide (303 pixels after rounding), a right line at 4540 twips is
    // 302.67 pixels. Flooring gives 302, the last pixel, where rounding would give 303, just
    // outside.
    return static_cast<int>(std::floor(static_cast<double>(twips) / kTwipsPerPixel));
}

// The switch as the settings store holds it: a decimal number as text.
double showAgainNumber(const QString& text) {
    bool isNumber = false;
    const double number = text.toDouble(&isNumber);  // C locale, blanks around allowed
    // Text that is no number, infinity or NaN is refused with a type-mismatch failure, so an empty
    // stored value throws as well.
    if (!isNumber || !std::isfinite(number)) {
        throw RuntimeFailure(errnum::kTypeMismatch, QStringLiteral("Type mismatch"));
    }
    return number;
}

}  // namespace

double splashSeconds() {
#ifdef DUETWAVE_DEV_SPLASH_WAIT
    return 0.4;
#else
    return 4.0;
#endif
}

SplashLine::SplashLine(const QString& name, int x1Twips, int y1Twips, int x2Twips, int y2Twips,
                       QObject* parent)
    : QObject(parent), x1_(x1Twips), y1_(y1Twips), x2_(x2Twips), y2_(y2Twips) {
    setObjectName(name);
}

void SplashLine::setEnds(int x1Twips, int y1Twips, int x2Twips, int y2Twips) {
    x1_ = x1Twips;
    y1_ = y1Twips;
    x2_ = x2Twips;
    y2_ = y2Twips;
}

// Starts at the layout's place and size; setPicture replaces the size and SplashShow moves it to
// the corner.
SplashImage::SplashImage(QObject* parent) : QObject(parent), twips_(120, 240, 1215, 855) {
    setObjectName(QStringLiteral("Image1"));
}

void SplashImage::setPicture(const QImage& picture) {
    picture_ = picture;
    // The picture's pixel size in twips; for example, 200 pixels wide becomes 3000 twips.
    twips_.setSize(QSize(picture.width() * kTwipsPerPixel, picture.height() * kTwipsPerPixel));
}

Splash::Splash(SettingsStore& settings, MessageSink& messages, Clock& clock, EventPump& pump,
               QString programFolder, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint),
      settings_(settings),
      messages_(messages),
      clock_(clock),
      pump_(pump),
      programFolder_(std::move(programFolder)),
      check1_(new QCheckBox(QStringLiteral("Hide this at next startup"), this)),
      lines_{new SplashLine(QStringLiteral("Line1"), 240, 1800, 3480, 1800, this),
             new SplashLine(QStringLiteral("Line2"), 240, 2040, 3480, 2040, this),
             new SplashLine(QStringLiteral("Line3"), 240, 2280, 3480, 2280, this),
             new SplashLine(QStringLiteral("Line4"), 240, 2520, 3480, 2520, this)},
      image1_(new SplashImage(this)) {
    setObjectName(QStringLiteral("Splash"));
    describeToScreenReaders();
    giveSplashColours(*this);
    followDesktopPalette(*this, [this] { giveSplashColours(*this); });
    setAutoFillBackground(true);
    setSizeTwips(QSize(4560, 3030));

    check1_->setObjectName(QStringLiteral("Check1"));
    check1_->setFont(arialBold(9));
    // Buttons fill with the button colour unless told to use the window's.
    check1_->setBackgroundRole(QPalette::Window);
    check1_->setAutoFillBackground(true);
    check1_->setChecked(false);
    setCheck1Twips(QRect(120, 1200, 4215, 375));
    // clicked fires on a user click, not on setChecked, so building the box writes nothing.
    connect(check1_, &QCheckBox::clicked, this, &Splash::Check1_Click);
}

SplashLine& Splash::line(int number) const {
    return *lines_[number - 1];
}

void Splash::SplashShow() {
    // A missing setting reads as "0", so the splash shows. Any nonzero number, such as the "1" the
    // check box stores, skips it.
    if (showAgainNumber(settings_.GetSetting(QString::fromLatin1(settingskey::kShowAgain),
                                             QStringLiteral("0"))) != 0) {
        return;
    }
    const QString pictureFolder = inFolder(programFolder_, QStringLiteral("Splash"));
    const QString name = firstPictureName();
    const QString picturePath = inFolder(pictureFolder, name);
    // An empty folder, or a chosen path that is gone, makes SplashShow return without showing
    // anything.
    if (name.isEmpty() || !FileExists(picturePath)) {
        return;
    }
    setWindowTitle(QString::fromLatin1(kApplicationTitle));
    image1_->setTwips(QRect(QPoint(0, 0), image1_->twips().size()));

    QImageReader reader(picturePath);
    const QImage picture = reader.read();
    if (picture.isNull()) {
        // An unreadable or undecodable file throws after the title is set but before the window is
        // shown.
        throw RuntimeFailure(errnum::kInvalidPicture, QStringLiteral("Invalid picture"));
    }
    image1_->setPicture(picture);
    const int widthTwips = image1_->twips().width();
    const int pictureHeightTwips = image1_->twips().height();
    QRect imageTwips = image1_->twips();
    // For example, a picture 300 pixels high is 4500 twips, so Image1 and the window become 4800
    // twips tall.
    imageTwips.setHeight(pictureHeightTwips + kBelowPictureTwips);
    image1_->setTwips(imageTwips);
    const int heightTwips = imageTwips.height();
    setSizeTwips(QSize(widthTwips, heightTwips));

    QRect checkTwips = check1Twips_;
    // With the 375-twip check box and a 4800-twip window, its top goes to 4800 - 375 - 20 = 4405
    // twips.
    checkTwips.moveTop(heightTwips - checkTwips.height() - kCheckBoxGapTwips);
    setCheck1Twips(checkTwips);

    lines_[0]->setEnds(0, 0, 0, kFrameLineTwips);
    lines_[1]->setEnds(0, 0, kFrameLineTwips, 0);
    lines_[2]->setEnds(widthTwips - kFrameInsetTwips, 0, widthTwips - kFrameInsetTwips,
                       kFrameLineTwips);
    lines_[3]->setEnds(0, heightTwips - kFrameInsetTwips, kFrameLineTwips,
                       heightTwips - kFrameInsetTwips);
    update();

    show();
    CenterForm(*this);
    Pause(splashSeconds(), clock_, pump_);
    hide();
}

QString Splash::firstPictureName() const {
    // Ordinary files only: no folders, no hidden (nor, on Windows, system)
    // files, no sockets or broken links; every start picks the same one.
    return firstOrdinaryFileName(
        inFolder(inFolder(programFolder_, QStringLiteral("Splash")), QStringLiteral("*")));
}

void Splash::Check1_Click() {
    // A checked box stores "1", which SplashShow later reads as skip.
    const QString value = check1_->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    try {
        settings_.SaveSetting(QString::fromLatin1(settingskey::kShowAgain), value);
    } catch (const RuntimeFailure& failure) {
        // A click must not take the program down; the user learns that the
        // choice was not kept.
        messages_.showMessage(failure.description(), MessageStyle::Exclamation);
    }
}

void Splash::setCheck1Twips(const QRect& twips) {
    check1Twips_ = twips;
    // The twip rectangle is kept as given and each part is rounded to pixels on its own, so
    // check1Twips() reads back exactly what was set.
    check1_->setGeometry(
        pixelRectFromTwips(twips.left(), twips.top(), twips.width(), twips.height()));
}

void Splash::setSizeTwips(const QSize& twips) {
    sizeTwips_ = twips;
    // Rounded to pixels; the layout's 4560 by 3030 twips gives 304 by 202 pixels.
    resize(pixelsFromTwips(twips.width()), pixelsFromTwips(twips.height()));
}

void Splash::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setClipRegion(event->region());
    const QRect imageTwips = image1_->twips();
    if (!image1_->picture().isNull()) {
        painter.drawImage(QPoint(pixelHolding(imageTwips.left()), pixelHolding(imageTwips.top())),
                          image1_->picture());
    }
    // Pen width 0 is Qt's cosmetic one-pixel line.
    painter.setPen(QPen(palette().color(QPalette::WindowText), 0));
    for (const SplashLine* frameLine : lines_) {
        painter.drawLine(pixelHolding(frameLine->x1Twips()), pixelHolding(frameLine->y1Twips()),
                         pixelHolding(frameLine->x2Twips()), pixelHolding(frameLine->y2Twips()));
    }
}

}  // namespace duetwave
