#include <shobjidl.h>
#include <windows.h>

#include <QDir>
#include <QWidget>
#include <algorithm>
#include <string>
#include <vector>

#include "core/floor/errornumbers.h"
#include "core/floor/failure.h"
#include "gui/commondialog.h"
#include "gui/dialogrules.h"

// Windows' own dialogs, through the shell's file dialog object rather than
// QFileDialog: Qt hands the native Save dialog the filter's extension as the
// default one, and that dialog then adds it to every name typed without it.
// Some implementations of the dialog (Wine's) add the filter's extension even
// without a default one; the name the user typed is taken back from the
// dialog's box when it is pressed OK.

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

// The path the dialog chose, without an extension it added to the name the
// user typed; typed is the text of the dialog's name box, which may hold a
// folder too.
QString withoutAddedExtension(const QString& chosen, const QString& typed) {
    const auto lastSeparator = [](const QString& path) {
        return std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    };
    const QString typedName = typed.mid(lastSeparator(typed) + 1);
    const qsizetype nameStart = lastSeparator(chosen) + 1;
    const QString chosenName = chosen.mid(nameStart);
    if (typedName.isEmpty() || chosenName.size() <= typedName.size() ||
        !chosenName.startsWith(typedName)) {
        return chosen;
    }
    const QString added = chosenName.mid(typedName.size());
    if (!added.startsWith(QLatin1Char('.')) || added.indexOf(QLatin1Char('.'), 1) >= 0) {
        return chosen;
    }
    return chosen.left(nameStart) + typedName;
}

// Hears the Save dialog's OK and notes the name as typed, before the dialog
// closes and its box is gone.
class TypedNameListener final : public IFileDialogEvents {
  public:
    QString path() const { return path_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IFileDialogEvents)) {
            *object = static_cast<IFileDialogEvents*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the stack for as long as the dialog holds it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE OnFileOk(IFileDialog* dialog) override {
        ComReference<IShellItem> chosen;
        wchar_t* chosenPath = nullptr;
        wchar_t* typed = nullptr;
        if (SUCCEEDED(dialog->GetResult(chosen.receive())) &&
            SUCCEEDED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &chosenPath)) &&
            SUCCEEDED(dialog->GetFileName(&typed))) {
            path_ = withoutAddedExtension(QString::fromWCharArray(chosenPath),
                                          QString::fromWCharArray(typed));
        }
        ::CoTaskMemFree(chosenPath);
        ::CoTaskMemFree(typed);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnFolderChanging(IFileDialog*, IShellItem*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnFolderChange(IFileDialog*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnSelectionChange(IFileDialog*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShareViolation(IFileDialog*, IShellItem*,
                                               FDE_SHAREVIOLATION_RESPONSE*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE OnTypeChange(IFileDialog*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnOverwrite(IFileDialog*, IShellItem*,
                                          FDE_OVERWRITE_RESPONSE*) override {
        return E_NOTIMPL;
    }

  private:
    QString path_;
};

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
    TypedNameListener listener;
    DWORD cookie = 0;
    const bool listening = SUCCEEDED(dialog->Advise(&listener, &cookie));
    const HRESULT shown = dialog->Show(window);
    if (listening) dialog->Unadvise(cookie);
    if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return {};
    check(shown);
    if (!listener.path().isEmpty()) return listener.path();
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
