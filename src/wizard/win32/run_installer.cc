#include "wizard/win32/run_installer.h"

#include <commctrl.h>

#include <string>

#include "platform/platform.h"
#include "program/startup.h"
#include "wizard/page_flow.h"
#include "wizard/win32/main_form.h"
#include "wizard/win32/rich_edit.h"
#include "wizard/win32/win32_view.h"

namespace sp::win32 {

namespace {

// An installer runs from a Downloads folder full of other files: DLLs are looked
// for in the system folder only, never beside the program or in the current
// folder. Systems without SetDefaultDllDirectories at least lose the current
// folder; the rich edit library is loaded by full path there.
void RestrictDllLoading() {
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto set_default = kernel != nullptr
                           ? reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void*>(
                                 GetProcAddress(kernel, "SetDefaultDllDirectories")))
                           : nullptr;
    if (set_default == nullptr || !set_default(LOAD_LIBRARY_SEARCH_SYSTEM32)) SetDllDirectoryA("");
}

// Without a window there is no owner for the box: the one box that has none.
int FailWithoutWindow() {
    MessageBoxA(nullptr, kErrorInitializing, kInitialCaption, MB_OK | MB_SETFOREGROUND);
    return ExitCodeFor(ProgramOutcome::kNoWindow);
}

// Destroys the window while the session that its handlers reach still exists.
class WindowBeforeSession {
  public:
    explicit WindowBeforeSession(WizardWindow& form) : form_(form) {}
    ~WindowBeforeSession() {
        platform::SetShellOwnerWindow(0);
        form_.window.Reset();
        form_.session = nullptr;
    }
    WindowBeforeSession(const WindowBeforeSession&) = delete;
    WindowBeforeSession& operator=(const WindowBeforeSession&) = delete;

  private:
    WizardWindow& form_;
};

}  // namespace

int RunInstaller(HINSTANCE instance) {
    RestrictDllLoading();
    RichEditLibrary rich_edit;
    if (!LoadRichEditLibrary(&rich_edit)) return FailWithoutWindow();
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    ComScope com;

    WizardWindow form;
    if (!CreateWizardWindow(instance, rich_edit.window_class, &form)) return FailWithoutWindow();
    platform::SetShellOwnerWindow(reinterpret_cast<intptr_t>(form.window.get()));
    Win32View view(form);
    Session session(view);
    WindowBeforeSession window_first(form);
    form.session = &session;

    std::string own_path;
    if (!platform::OwnProgramPath(&own_path)) own_path.clear();
    session.settings.HandedFolder = FolderArgument(GetCommandLineA());
    OnWindowStart(session, own_path, StartHooks{&RunSilent, &ShowPage});
    if (session.end_now) return ExitCodeFor(session.outcome);

    if (!form.hidden_by_program) {
        ShowWindow(form.window.get(), SW_SHOWNORMAL);
        UpdateWindow(form.window.get());
    }
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0)
        DispatchWizardMessage(form, &message);
    return ExitCodeFor(session.outcome);
}

}  // namespace sp::win32
