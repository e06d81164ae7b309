// The window pieces a job borrows, for shells without a window: the paths and
// the Save dialog's answer are known before the job starts.
#pragma once

#include <QString>

#include "app/base/filedialog.h"
#include "mixing/mixingjob.h"

namespace duetwave {

class FixedPathsWindow final : public JobWindow {
  public:
    FixedPathsWindow(QString first, QString second)
        : first_(std::move(first)), second_(std::move(second)) {}
    QString firstInputPath() override { return first_; }
    QString secondInputPath() override { return second_; }
    void setMousePointer(int) override {}

  private:
    QString first_, second_;
};

// A file dialog whose user always answers with the same path.
class AnsweringFileDialog final : public FileDialog {
  public:
    explicit AnsweringFileDialog(QString answer) : answer_(std::move(answer)) {}
    void setFileName(const QString& name) override { fileName_ = name; }
    QString fileName() const override { return fileName_; }
    void setDialogTitle(const QString&) override {}
    void setFilter(const QString&) override {}
    void showOpen() override { fileName_ = answer_; }
    void showSave() override { fileName_ = answer_; }

  private:
    QString answer_;
    QString fileName_;
};

}  // namespace duetwave
