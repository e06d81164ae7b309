// The maker's addresses, shown in messages and opened at start-up. There is
// no web site: the home and contact page is the manual that comes with the
// program, in its folder. The e-mail address is only ever shown.
#pragma once

#include <QString>
#include <QUrl>

namespace duetwave::maker {

inline constexpr char kManualFile[] = "manual.html";
inline constexpr char kSupportEmail[] = "support@quorvane.example";

inline QUrl homePage(const QString& programFolder) {
    return QUrl::fromLocalFile(programFolder + QLatin1Char('/') + QLatin1String(kManualFile));
}

inline QUrl contactPage(const QString& programFolder) {
    return homePage(programFolder);
}

}  // namespace duetwave::maker
