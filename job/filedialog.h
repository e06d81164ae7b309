// The file dialog as the windows and the mixing job use it: a file name, a
// title, a filter, and an open or save dialog that returns when it closes.
#pragma once

#include <QString>

namespace duetwave {

class FileDialog {
  public:
    virtual ~FileDialog() = default;
    virtual void setFileName(const QString& fileName) = 0;
    // The full path the user chose, or empty when the dialog was cancelled.
    virtual QString fileName() const = 0;
    virtual void setDialogTitle(const QString& title) = 0;
    // Filter in the "Description|pattern[|Description|pattern...]" form.
    virtual void setFilter(const QString& filter) = 0;
    virtual void showOpen() = 0;
    virtual void showSave() = 0;
};

// The one filter the program's dialogs use, open and save alike.
inline constexpr char kMp3Filter[] = "MP3 Files (*.mp3)|*.mp3";

}  // namespace duetwave
