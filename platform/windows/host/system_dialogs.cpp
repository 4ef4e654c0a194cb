// The Windows file dialogs (IFileOpenDialog, IFileSaveDialog and the folder
// picker) and message box, for the pick commands of the page the program
// opened in the local browser.
#include "host/system_dialogs.h"

#include <windows.h>
// after windows.h, which they need
#include <shobjidl.h>

#include <vector>

#include "engine/lang/lang.h"
#include "host/dialog_rules.h"
#include "platform/windows/host/com.h"
#include "platform/windows/wide.h"

namespace qv {
namespace {

using windows::Com;
using windows::ComScope;

// The filters as the dialog wants them; the strings live as long as the object.
struct Filters {
    explicit Filters(const std::string& text) {
        for (const FileFilter& f : parseFilters(text)) {
            std::wstring spec;
            for (const std::string& p : f.patterns) spec += (spec.empty() ? L"" : L";") + toWide(p);
            names.push_back(toWide(f.label));
            specs.push_back(spec);
        }
        for (size_t i = 0; i < names.size(); i++) list.push_back({names[i].c_str(), specs[i].c_str()});
    }
    std::vector<std::wstring> names, specs;
    std::vector<COMDLG_FILTERSPEC> list;
};

// The chosen file system path, "" when cancelled or not a file system item.
std::string chosen(IFileDialog* d) {
    Com<IShellItem> item;
    if (FAILED(d->GetResult(item.put()))) return "";
    PWSTR path = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return "";
    std::string out = fromWide(path);
    ::CoTaskMemFree(path);
    return out;
}

void startIn(IFileDialog* d, const std::string& folder) {
    if (folder.empty()) return;
    Com<IShellItem> item;
    if (SUCCEEDED(::SHCreateItemFromParsingName(toWide(folder).c_str(), nullptr, IID_PPV_ARGS(item.put()))))
        d->SetFolder(item.p);
}

// Shows one dialog: a file to open, a file to save (asking before replacing)
// or a folder.
enum class Ask { Open, Save, Folder };

std::string show(Ask ask, const std::string& title, const std::string& filter, const std::string& name,
                 const std::string& folder) {
    ComScope com;
    if (FAILED(com.hr)) return "";
    Com<IFileDialog> d;
    const CLSID& cls = ask == Ask::Save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog;
    if (FAILED(::CoCreateInstance(cls, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(d.put())))) return "";
    FILEOPENDIALOGOPTIONS o = 0;
    d->GetOptions(&o);
    o |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR;
    if (ask == Ask::Open) o |= FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST;
    if (ask == Ask::Save) o |= FOS_OVERWRITEPROMPT | FOS_PATHMUSTEXIST;
    if (ask == Ask::Folder) o |= FOS_PICKFOLDERS | FOS_PATHMUSTEXIST;
    d->SetOptions(o);
    d->SetTitle(toWide(title).c_str());
    Filters f(filter);
    if (!f.list.empty()) d->SetFileTypes(UINT(f.list.size()), f.list.data());
    if (!name.empty()) d->SetFileName(toWide(name).c_str());
    startIn(d.p, folder);
    // Owned by the console window when there is one, so the dialog comes up in front of it.
    if (FAILED(d->Show(::GetConsoleWindow()))) return "";
    return chosen(d.p);
}

class WindowsDialogs : public Dialogs {
public:
    std::string pickFolder(const std::string& title, const std::function<bool(const std::string&)>&,
                           const std::string& startFolder, const std::string&) override {
        // A refused folder is answered with the warning and the dialog again, by the command.
        return show(Ask::Folder, title, "", "", startFolder);
    }
    std::string pickImage() override { return show(Ask::Open, L("디스크 이미지 열기"), imageOpenFilter(), "", ""); }
    std::string pickSaveImage(const std::string& name) override {
        return show(Ask::Save, L("이미지 파일 저장 위치"), imageSaveFilter(), name, "");
    }
    std::string saveCsv(const std::string& defaultName) override {
        return show(Ask::Save, L("파일 목록 저장"), csvFilter(), defaultName, "");
    }
    void message(const std::string& text) override {
        ::MessageBoxW(::GetConsoleWindow(), toWide(text).c_str(), L"Quorvex",
                      MB_OK | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST);
    }
};

}  // namespace

std::shared_ptr<Dialogs> browserSystemDialogs() { return std::make_shared<WindowsDialogs>(); }

}  // namespace qv
