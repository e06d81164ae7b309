#include <shobjidl.h>
#include <windows.h>

#include <QDir>
#include <QWidget>
#include <string>
#include <vector>

#include "core/floor/errornumbers.h"
#include "core/floor/failure.h"
#include "gui/commondialog.h"
#include "gui/dialogrules.h"

// Windows' own dialogs, through the shell's file dialog object rather than
// QFileDialog: Qt hands the native Save dialog the filter's extension as the
// default one, and that dialog then adds it to every name typed without it.

namespace duetwave {
namespace {

// One reference to a shell object, released at the end of its scope.
template <class Interface>
class ComReference {
  public:
    ComReference() = default;
    ComReference(const ComReference&) = delete;
    ComReference& operator=(const ComReference&) = delete;
    ~ComReference() {
        if (object_ != nullptr) object_->Release();
    }
    Interface** receive() { return &object_; }
    void** receiveVoid() { return reinterpret_cast<void**>(&object_); }
    Interface* operator->() const { return object_; }
    Interface* get() const { return object_; }

  private:
    Interface* object_ = nullptr;
};

// COM on this thread for as long as the dialog is up; Qt has usually set it
// up already, and then this only counts.
class ComApartment {
  public:
    ComApartment()
        : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (SUCCEEDED(result_)) ::CoUninitialize();
    }

  private:
    HRESULT result_;
};

const wchar_t* wide(const QString& text) {
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

void check(HRESULT result) {
    if (FAILED(result)) {
        throw RuntimeFailure(errnum::kInvalidProcedureCall,
                             QStringLiteral("The file dialog could not be shown (error 0x%1)")
                                 .arg(static_cast<quint32>(result), 8, 16, QLatin1Char('0')));
    }
}

QString showDialog(const CLSID& kind, FILEOPENDIALOGOPTIONS options, QWidget* owner,
                   const QString& title, const QString& startFolder, const QString& startName,
                   const QString& nameFilter) {
    const ComApartment apartment;
    ComReference<IFileDialog> dialog;
    check(::CoCreateInstance(kind, nullptr, CLSCTX_INPROC_SERVER, IID_IFileDialog,
                             dialog.receiveVoid()));

    const QList<WindowsFilterEntry> entries = windowsFilterEntries(nameFilter);
    std::vector<COMDLG_FILTERSPEC> specs;
    for (const WindowsFilterEntry& entry : entries) {
        specs.push_back({wide(entry.description), wide(entry.patterns)});
    }
    if (!specs.empty()) {
        check(dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data()));
        check(dialog->SetFileTypeIndex(1));
    }
    check(dialog->SetTitle(wide(title)));
    check(dialog->SetFileName(wide(startName)));
    // No default extension is set: the name comes back as the user typed it.
    FILEOPENDIALOGOPTIONS current = 0;
    check(dialog->GetOptions(&current));
    check(dialog->SetOptions(current | options | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST |
                             FOS_NOCHANGEDIR));
    if (!startFolder.isEmpty()) {
        const QString native = QDir::toNativeSeparators(startFolder);
        ComReference<IShellItem> folder;
        // A folder the shell cannot name leaves the dialog where it would open.
        if (SUCCEEDED(::SHCreateItemFromParsingName(wide(native), nullptr, IID_IShellItem,
                                                    folder.receiveVoid()))) {
            dialog->SetFolder(folder.get());
        }
    }

    const HWND window =
        owner == nullptr ? nullptr : reinterpret_cast<HWND>(owner->window()->winId());
    const HRESULT shown = dialog->Show(window);
    if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return {};
    check(shown);
    ComReference<IShellItem> chosen;
    check(dialog->GetResult(chosen.receive()));
    wchar_t* path = nullptr;
    check(chosen->GetDisplayName(SIGDN_FILESYSPATH, &path));
    const QString result = QString::fromWCharArray(path);
    ::CoTaskMemFree(path);
    return result;
}

}  // namespace

QString QtFileChooser::getOpenFileName(QWidget* owner, const QString& title,
                                       const QString& startFolder, const QString& startName,
                                       const QString& nameFilter) {
    return showDialog(CLSID_FileOpenDialog, FOS_FILEMUSTEXIST, owner, title, startFolder, startName,
                      nameFilter);
}

QString QtFileChooser::getSaveFileName(QWidget* owner, const QString& title,
                                       const QString& startFolder, const QString& startName,
                                       const QString& nameFilter) {
    return showDialog(CLSID_FileSaveDialog, FOS_OVERWRITEPROMPT, owner, title, startFolder,
                      startName, nameFilter);
}

}  // namespace duetwave
