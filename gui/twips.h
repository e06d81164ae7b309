// Window geometry is kept in twips, as the windows' layouts are given; the
// screen has 15 of them to a pixel. And the windows' one typeface.
#pragma once

#include <QFont>
#include <QRect>
#include <cmath>

namespace duetwave {

inline constexpr int kTwipsPerPixel = 15;

inline int pixelsFromTwips(int twips) {
    return static_cast<int>(std::lround(static_cast<double>(twips) / kTwipsPerPixel));
}

inline QRect pixelRectFromTwips(int left, int top, int width, int height) {
    return {pixelsFromTwips(left), pixelsFromTwips(top), pixelsFromTwips(width),
            pixelsFromTwips(height)};
}

// Arial bold; Liberation Sans has Arial's metrics and stands in where Arial is missing.
inline QFont arialBold(double pointSize) {
    QFont font;
    font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
    font.setPointSizeF(pointSize);
    font.setBold(true);
    return font;
}

}  // namespace duetwave
