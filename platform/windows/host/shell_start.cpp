/*
 * Opens a path with its default program, either through Explorer's shell automation object so the
 * program starts with the logged-on user's rights, or with ShellExecuteW from this process.
 * desktopShell walks from the running shell windows to the desktop window, then through its
 * top-level browser and active view to the view's background object, whose Application is the
 * IShellDispatch2 asked for. Any step that yields no interface returns false, and the Com holders
 * release whatever was obtained up to that point.
 */
#include "platform/windows/host/shell_start.h"

#include <windows.h>
// after windows.h, which they need
#include <exdisp.h>
#include <shellapi.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>

#include "platform/windows/host/com.h"
#include "platform/windows/wide.h"

namespace qv::windows {
namespace {

// The desktop shell's automation object: the desktop window's folder view,
// which belongs to Explorer and so to the user who logged on.
bool desktopShell(Com<IShellDispatch2>& out) {
    Com<IShellWindows> windows;
    if (FAILED(::CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(windows.put()))))
        return false;
    VARIANT loc{}, root{};
    loc.vt = VT_I4;
    loc.lVal = CSIDL_DESKTOP;
    root.vt = VT_EMPTY;
    long hwnd = 0;
    Com<IDispatch> disp;
    // FindWindowSW answers S_FALSE when it finds no desktop window, which FAILED would let
    // through, so only S_OK counts.
    if (windows->FindWindowSW(&loc, &root, SWC_DESKTOP, &hwnd, SWFO_NEEDDISPATCH, disp.put()) != S_OK || !disp)
        return false;
    Com<IServiceProvider> services;
    if (FAILED(disp->QueryInterface(IID_PPV_ARGS(services.put())))) return false;
    Com<IShellBrowser> browser;
    if (FAILED(services->QueryService(SID_STopLevelBrowser, IID_PPV_ARGS(browser.put())))) return false;
    Com<IShellView> view;
    if (FAILED(browser->QueryActiveShellView(view.put()))) return false;
    Com<IDispatch> background;
    if (FAILED(view->GetItemObject(SVGIO_BACKGROUND, IID_PPV_ARGS(background.put())))) return false;
    Com<IShellFolderViewDual> folderView;
    if (FAILED(background->QueryInterface(IID_PPV_ARGS(folderView.put())))) return false;
    Com<IDispatch> app;
    if (FAILED(folderView->get_Application(app.put())) || !app) return false;
    return SUCCEEDED(app->QueryInterface(IID_PPV_ARGS(out.put())));
}

}  // namespace

bool openAsDesktopUser(const std::string& path) {
    // Declared before shell, so the interface is released before COM is uninitialized at scope
    // end.
    ComScope com;
    if (FAILED(com.hr)) return false;
    Com<IShellDispatch2> shell;
    if (!desktopShell(shell)) return false;
    BSTR file = ::SysAllocString(toWide(path).c_str());
    if (!file) return false;
    // Empty arguments, directory and verb ask for the default action.
    VARIANT none{};
    none.vt = VT_EMPTY;
    VARIANT show{};
    show.vt = VT_I4;
    show.lVal = SW_SHOWNORMAL;
    const HRESULT hr = shell->ShellExecute(file, none, none, none, show);
    ::SysFreeString(file);
    return SUCCEEDED(hr);
}

bool openHere(const std::string& path) {
    const std::wstring w = toWide(path);
    const HINSTANCE r = ::ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(r) > 32;
}

}  // namespace qv::windows
