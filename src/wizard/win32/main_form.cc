#include "wizard/win32/main_form.h"

#include <commctrl.h>
#include <richedit.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>

#include "wizard/page_flow.h"
#include "wizard/win32/bmp_format.h"
#include "wizard/win32/rich_edit.h"

namespace sp::win32 {

namespace {

constexpr char kPanelClass[] = "SelfpatchPanel";
constexpr char kPictureClass[] = "SelfpatchPicture";
constexpr char kFontFace[] = "MS Shell Dlg";
constexpr char kLogInitialFace[] = "MS Sans Serif";
constexpr char kBrandText[] = "Update Installation Wizard";
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr UINT_PTR kHeaderSubclassId = 1;
// The window's own font: "MS Shell Dlg" at 8 points on a 96-dpi screen, the
// height that dialogs take by default.
constexpr int kWindowFontHeight = -11;

enum class Font { kNone, kWindow, kHeight14, kHeight13, kTitle, kLink };

// What the window does with a control besides creating it.
enum class Kind {
    kPlain,
    kFittedLabel,  // sized to its text, whenever the text changes
    kLink,         // a fitted label, in blue
    kRichEdit,     // of the rich edit class that the program has loaded
};

// One control of the window: its identifier, its kind, parent (none: the window
// itself), class (none for a rich edit), text, styles, place, size and font.
struct ControlLayout {
    ControlId id;
    Kind kind;
    std::optional<ControlId> parent;
    const char* window_class;
    const char* text;
    DWORD style;
    DWORD ex_style;
    int x, y, width, height;
    Font font;
};

constexpr std::optional<ControlId> kOnWindow = std::nullopt;

constexpr DWORD kLabel = SS_LEFTNOWORDWRAP | SS_NOPREFIX;
constexpr DWORD kWrappingLabel = SS_LEFT | SS_NOPREFIX;
constexpr DWORD kLink = SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_NOTIFY;
constexpr DWORD kButton = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kRichEdit = ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP;
constexpr DWORD kShown = WS_VISIBLE;
constexpr DWORD kPanel = WS_CLIPSIBLINGS;
constexpr DWORD kPanelEx = WS_EX_CONTROLPARENT;

// In the order of ControlId, which is the creation order.
constexpr ControlLayout kControls[] = {
    {ControlId::BrandLabel, Kind::kFittedLabel, kOnWindow, "STATIC", kBrandText,
     kLabel | kShown | WS_DISABLED, 0, 16, 288, 0, 0, Font::kHeight14},
    {ControlId::AbortButton, Kind::kPlain, kOnWindow, "BUTTON", "", kButton, 0, 192, 310, 81, 25,
     Font::kHeight14},
    {ControlId::NextButton, Kind::kPlain, kOnWindow, "BUTTON", "",
     BS_DEFPUSHBUTTON | WS_TABSTOP | kShown, 0, 284, 310, 81, 25, Font::kHeight14},
    {ControlId::BackButton, Kind::kPlain, kOnWindow, "BUTTON", "", kButton | kShown | WS_DISABLED,
     0, 202, 310, 81, 25, Font::kHeight14},
    {ControlId::CancelButton, Kind::kPlain, kOnWindow, "BUTTON", "", kButton | kShown, 0, 376, 310,
     81, 25, Font::kHeight14},
    {ControlId::HeaderBand, Kind::kPlain, kOnWindow, "BUTTON", "",
     BS_GROUPBOX | WS_CLIPCHILDREN | kShown, 0, -8, -16, 489, 80, Font::kWindow},
    {ControlId::SubtitleLabel, Kind::kPlain, ControlId::HeaderBand, "STATIC", "", kLabel | kShown,
     0, 35, 56, 381, 14, Font::kHeight14},
    {ControlId::TitleLabel, Kind::kPlain, ControlId::HeaderBand, "STATIC", "",
     kWrappingLabel | kShown, 0, 19, 24, 373, 33, Font::kTitle},
    {ControlId::HeaderPicture, Kind::kPlain, ControlId::HeaderBand, kPictureClass, "", kShown, 0,
     422, 20, kPictureSide, kPictureSide, Font::kNone},
    {ControlId::WelcomePanel, Kind::kPlain, kOnWindow, kPanelClass, "", kPanel | kShown, kPanelEx,
     0, 64, 473, 225, Font::kWindow},
    {ControlId::EmailLink, Kind::kLink, ControlId::WelcomePanel, "STATIC", "", kLink, 0, 65, 163, 0,
     0, Font::kLink},
    {ControlId::WebCaption, Kind::kFittedLabel, ControlId::WelcomePanel, "STATIC", "Web:", kLabel,
     0, 17, 147, 0, 0, Font::kHeight14},
    {ControlId::WebLink, Kind::kLink, ControlId::WelcomePanel, "STATIC", "", kLink, 0, 65, 147, 0,
     0, Font::kLink},
    {ControlId::WelcomeText, Kind::kPlain, ControlId::WelcomePanel, "STATIC", "", kLabel | kShown,
     0, 16, 8, 433, 129, Font::kHeight14},
    {ControlId::CopyrightLabel, Kind::kPlain, ControlId::WelcomePanel, "STATIC", "", kLabel, 0, 18,
     195, 438, 14, Font::kHeight14},
    {ControlId::EmailCaption, Kind::kFittedLabel, ControlId::WelcomePanel, "STATIC",
     "Email:", kLabel, 0, 17, 163, 0, 0, Font::kHeight14},
    {ControlId::LicensePanel, Kind::kPlain, kOnWindow, kPanelClass, "", kPanel, kPanelEx, 0, 64,
     473, 225, Font::kWindow},
    {ControlId::LicenseText, Kind::kRichEdit, ControlId::LicensePanel, nullptr, "",
     kRichEdit | kShown, WS_EX_CLIENTEDGE, 16, 8, 441, 169, Font::kWindow},
    {ControlId::NotAgreeRadio, Kind::kPlain, ControlId::LicensePanel, "BUTTON", "",
     BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP | kShown, 0, 16, 204, 289, 17, Font::kHeight14},
    {ControlId::AgreeRadio, Kind::kPlain, ControlId::LicensePanel, "BUTTON", "",
     BS_AUTORADIOBUTTON | WS_TABSTOP | kShown, 0, 16, 184, 289, 17, Font::kHeight14},
    {ControlId::NotesPanel, Kind::kPlain, kOnWindow, kPanelClass, "", kPanel, kPanelEx, 0, 64, 473,
     225, Font::kWindow},
    {ControlId::NotesText, Kind::kRichEdit, ControlId::NotesPanel, nullptr, "", kRichEdit | kShown,
     WS_EX_CLIENTEDGE, 16, 8, 441, 209, Font::kWindow},
    {ControlId::FolderPanel, Kind::kPlain, kOnWindow, kPanelClass, "", kPanel, kPanelEx, 0, 64, 473,
     225, Font::kWindow},
    {ControlId::FolderCaption, Kind::kPlain, ControlId::FolderPanel, "STATIC", "", kLabel | kShown,
     0, 17, 19, 359, 14, Font::kHeight14},
    {ControlId::FolderNote, Kind::kPlain, ControlId::FolderPanel, "STATIC", "", kLabel | kShown, 0,
     17, 67, 439, 14, Font::kHeight14},
    {ControlId::BrowseButton, Kind::kPlain, ControlId::FolderPanel, "BUTTON", "", kButton | kShown,
     0, 376, 8, 81, 25, Font::kHeight14},
    {ControlId::FolderEdit, Kind::kPlain, ControlId::FolderPanel, "EDIT", "",
     ES_LEFT | ES_AUTOHSCROLL | WS_TABSTOP | kShown, WS_EX_CLIENTEDGE, 16, 40, 441, 25,
     Font::kHeight13},
    {ControlId::ProgressPanel, Kind::kPlain, kOnWindow, kPanelClass, "", kPanel | kShown, kPanelEx,
     0, 64, 473, 225, Font::kWindow},
    {ControlId::StatusLabel, Kind::kPlain, ControlId::ProgressPanel, "STATIC", "", kLabel | kShown,
     0, 17, 6, 224, 14, Font::kHeight14},
    {ControlId::ProgressBar, Kind::kPlain, ControlId::ProgressPanel, PROGRESS_CLASSA, "", kShown, 0,
     16, 24, 441, 25, Font::kNone},
    {ControlId::DetailsButton, Kind::kPlain, ControlId::ProgressPanel, "BUTTON", "",
     kButton | kShown, 0, 15, 58, 81, 25, Font::kHeight14},
    {ControlId::DetailsLog, Kind::kRichEdit, ControlId::ProgressPanel, nullptr, "", kRichEdit,
     WS_EX_CLIENTEDGE, 16, 56, 441, 161, Font::kWindow},
    // A panel of 2 pixels whose sunken edge is all that shows: an etched line.
    {ControlId::SeparatorLine, Kind::kPlain, kOnWindow, kPanelClass, "", kShown, WS_EX_STATICEDGE,
     144, 295, 313, 2, Font::kNone},
};

constexpr bool ListsEveryControlInOrder() {
    if (std::size(kControls) != kControlCount) return false;
    for (int i = 0; i < kControlCount; ++i)
        if (ControlIndex(kControls[i].id) != i) return false;
    return true;
}
static_assert(ListsEveryControlInOrder(), "kControls follows ControlId, one row each");

constexpr bool CreatesParentsFirst() {
    for (int i = 0; i < kControlCount; ++i)
        if (kControls[i].parent.has_value() && ControlIndex(*kControls[i].parent) >= i)
            return false;
    return true;
}
static_assert(CreatesParentsFirst(), "a parent is created before its children");

bool IsFitted(Kind kind) {
    return kind == Kind::kFittedLabel || kind == Kind::kLink;
}

// The kind of a control of the window; plain for any other window.
Kind KindOf(const WizardWindow& form, HWND control) {
    if (control == nullptr) return Kind::kPlain;
    for (int i = 0; i < kControlCount; ++i)
        if (form.controls[i] == control) return kControls[i].kind;
    return Kind::kPlain;
}

WizardWindow* FormOf(HWND window) {
    return reinterpret_cast<WizardWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

WizardWindow* FormOfChild(HWND child) {
    HWND root = GetAncestor(child, GA_ROOT);
    return root != nullptr && root != child ? FormOf(root) : nullptr;
}

UniqueFont MakeFont(int height, int weight, bool underline) {
    return UniqueFont(CreateFontA(height, 0, 0, 0, weight, FALSE, underline ? TRUE : FALSE, FALSE,
                                  DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                  DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, kFontFace));
}

HFONT FontFor(const WizardWindow& form, Font font) {
    switch (font) {
        case Font::kNone:
            return nullptr;
        case Font::kWindow:
            return form.window_font.get();
        case Font::kHeight14:
            return form.font14.get();
        case Font::kHeight13:
            return form.font13.get();
        case Font::kTitle:
            return form.title_font.get();
        case Font::kLink:
            return form.link_font.get();
    }
    return nullptr;
}

bool Usable(HWND control) {
    return control != nullptr && IsWindowVisible(control) && IsWindowEnabled(control);
}

// The push buttons: Enter presses the one that has the focus.
constexpr ControlId kPushButtons[] = {ControlId::AbortButton,  ControlId::NextButton,
                                      ControlId::BackButton,   ControlId::CancelButton,
                                      ControlId::BrowseButton, ControlId::DetailsButton};

// The button that Enter presses: the push button that has the focus, else Next
// while it is there to be pressed. Null: Enter presses nothing.
HWND DefaultButton(const WizardWindow& form) {
    HWND focus = GetFocus();
    for (ControlId id : kPushButtons)
        if (focus != nullptr && form.handle(id) == focus) return Usable(focus) ? focus : nullptr;
    HWND next = form.handle(ControlId::NextButton);
    return Usable(next) ? next : nullptr;
}

// Where the focus goes when the window gets it: back to the control that had it,
// else the default button, else the first control in the tab order.
void FocusUsableControl(WizardWindow& form) {
    HWND window = form.window.get();
    HWND target = nullptr;
    if (form.last_focus != nullptr && IsWindow(form.last_focus) &&
        IsChild(window, form.last_focus) && Usable(form.last_focus))
        target = form.last_focus;
    else if (Usable(form.handle(ControlId::NextButton)))
        target = form.handle(ControlId::NextButton);
    else
        target = GetNextDlgTabItem(window, nullptr, FALSE);
    if (Usable(target)) SetFocus(target);
}

// The tab-order step that the dialog manager asks the window for (Tab, Shift+Tab,
// arrows): wparam is the target when lparam is set, else "previous" or "next".
void MoveFocus(WizardWindow& form, WPARAM wparam, LPARAM lparam) {
    HWND window = form.window.get();
    HWND target = lparam != 0 ? reinterpret_cast<HWND>(wparam)
                              : GetNextDlgTabItem(window, GetFocus(), wparam != 0 ? TRUE : FALSE);
    if (!Usable(target)) return;
    SetFocus(target);
    if (target == form.handle(ControlId::FolderEdit)) SendMessageA(target, EM_SETSEL, 0, -1);
}

// The page action of a clicked control; none for the others.
std::optional<PageAction> ActionOf(ControlId id) {
    switch (id) {
        case ControlId::NextButton:
            return PageAction::kNext;
        case ControlId::BackButton:
            return PageAction::kBack;
        case ControlId::CancelButton:
            return PageAction::kCancel;
        case ControlId::AbortButton:
            return PageAction::kAbortOrClose;
        case ControlId::AgreeRadio:
            return PageAction::kAgree;
        case ControlId::NotAgreeRadio:
            return PageAction::kNotAgree;
        case ControlId::DetailsButton:
            return PageAction::kDetails;
        case ControlId::BrowseButton:
            return PageAction::kBrowse;
        case ControlId::WebLink:
            return PageAction::kWebLink;
        case ControlId::EmailLink:
            return PageAction::kEmailLink;
        default:
            return std::nullopt;
    }
}

void OnCommand(WizardWindow& form, HWND control, int id, int code) {
    if (form.session == nullptr) return;
    if (static_cast<ControlId>(id) == ControlId::FolderEdit) {
        // The field's text is the person's: the model follows it as it is typed.
        if (code == EN_CHANGE && control != nullptr)
            SetTypedFolder(*form.session, WindowText(control));
        return;
    }
    if (code != BN_CLICKED) return;  // STN_CLICKED is the same code
    if (std::optional<PageAction> action = ActionOf(static_cast<ControlId>(id)))
        TakeAction(*form.session, *action);
}

// Colours of the labels that differ from the panel's: the links are blue, the
// header band is white. Zero: the default colours.
LRESULT StaticColors(WizardWindow& form, HDC dc, HWND control) {
    if (KindOf(form, control) == Kind::kLink) {
        SetTextColor(dc, kBlue);
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    if (control == form.handle(ControlId::HeaderBand)) {
        SetTextColor(dc, kBlack);
        SetBkColor(dc, kWhite);
        return reinterpret_cast<LRESULT>(form.white_brush.get());
    }
    return 0;
}

LRESULT CALLBACK WizardProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lparam);
        SetWindowLongPtrA(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    WizardWindow* form = FormOf(window);
    if (form == nullptr) return DefWindowProcA(window, message, wparam, lparam);

    switch (message) {
        case WM_COMMAND:
            OnCommand(*form, reinterpret_cast<HWND>(lparam), LOWORD(wparam), HIWORD(wparam));
            return 0;
        case WM_CTLCOLORSTATIC:
            if (LRESULT brush = StaticColors(*form, reinterpret_cast<HDC>(wparam),
                                             reinterpret_cast<HWND>(lparam)))
                return brush;
            break;
        case WM_SETCURSOR: {
            HWND under = reinterpret_cast<HWND>(wparam);
            if (LOWORD(lparam) == HTCLIENT && form->hand_cursor.count(under) != 0) {
                SetCursor(LoadCursorA(nullptr, IDC_HAND));
                return TRUE;
            }
            // A control asking on its way up sets its own cursor.
            if (under != window) return FALSE;
            break;
        }
        case WM_TIMER:
            if (wparam == kRunTimerId && form->session != nullptr) OnRunTick(*form->session);
            return 0;
        case WM_CLOSE:
            if (form->session == nullptr || ConfirmClose(*form->session)) DestroyWindow(window);
            return 0;
        case WM_QUERYENDSESSION:
            // The user's session ends: a run stops and rolls back first, and
            // Windows is asked to wait for it; otherwise the window just goes.
            if (form->session != nullptr && form->session->state.RunInProgress) {
                CloseWithoutAsking(*form->session);
                return FALSE;
            }
            return TRUE;
        case WM_ENDSESSION:
            // The session ends all the same, and the system ends the program once
            // this returns: a run ends here, changing nothing more. Its journal
            // is on disk; the next run of the installer puts the folder back.
            if (wparam && form->session != nullptr && form->session->state.RunInProgress)
                ExitProcess(kExitNotInstalled);
            return 0;
        case WM_DESTROY:
            form->HeaderBitmap.Reset();
            PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY:
            form->window.Release();
            SetWindowLongPtrA(window, GWLP_USERDATA, 0);
            break;
        case DM_GETDEFID:
            // The dialog manager presses this on Enter unless the focused button
            // carries the default style, which only its own Tab step moves: a
            // button focused by a click or by the program must win over Next all
            // the same, or Enter on Browse would start the update.
            if (HWND button = DefaultButton(*form))
                return MAKELRESULT(GetDlgCtrlID(button), DC_HASDEFID);
            return 0;
        case WM_NEXTDLGCTL:
            MoveFocus(*form, wparam, lparam);
            return 0;
        case WM_ACTIVATE:
            if (LOWORD(wparam) == WA_INACTIVE) {
                HWND focus = GetFocus();
                if (focus != nullptr && IsChild(window, focus)) form->last_focus = focus;
            }
            break;
        case WM_SETFOCUS:
            FocusUsableControl(*form);
            return 0;
        default:
            break;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

// Panels pass what their controls report on to the window, as if the controls
// sat on the window itself.
LRESULT CALLBACK PanelProc(HWND panel, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_COMMAND:
        case WM_NOTIFY:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLOREDIT:
        case WM_NEXTDLGCTL:
        case DM_GETDEFID: {
            HWND root = GetAncestor(panel, GA_ROOT);
            if (root != nullptr && root != panel)
                return SendMessageA(root, message, wparam, lparam);
            break;
        }
        case WM_SETCURSOR: {
            HWND root = GetAncestor(panel, GA_ROOT);
            if (root != nullptr && root != panel && SendMessageA(root, message, wparam, lparam))
                return TRUE;
            if (reinterpret_cast<HWND>(wparam) != panel) return FALSE;
            break;
        }
        case WM_CLOSE: {
            // A rich edit asks its parent to close on Escape, as if it sat in a
            // dialog. A panel never closes: DefWindowProc would destroy it and
            // its page with it. The request is the window's, with its prompt.
            HWND root = GetAncestor(panel, GA_ROOT);
            if (root != nullptr && root != panel) SendMessageA(root, WM_CLOSE, 0, 0);
            return 0;
        }
        default:
            break;
    }
    return DefWindowProcA(panel, message, wparam, lparam);
}

// The header picture: the bitmap at its own size from the top-left corner,
// clipped to the box; white where it does not reach.
LRESULT CALLBACK PictureProc(HWND picture, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_ERASEBKGND) return 1;
    if (message != WM_PAINT) return DefWindowProcA(picture, message, wparam, lparam);
    PaintScope paint(picture);
    RECT box;
    GetClientRect(picture, &box);
    FillRect(paint.dc(), &box, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    const WizardWindow* form = FormOfChild(picture);
    if (form == nullptr || !form->HeaderBitmap) return 0;
    UniqueMemoryDc memory(CreateCompatibleDC(paint.dc()));
    if (!memory) return 0;
    SelectedObject selected(memory.get(), form->HeaderBitmap.get());
    BitBlt(paint.dc(), 0, 0, std::min(form->header_width, kPictureSide),
           std::min(form->header_height, kPictureSide), memory.get(), 0, 0, SRCCOPY);
    return 0;
}

// The header band: a group box whose inside is white, as are its labels.
LRESULT CALLBACK HeaderBandProc(HWND band, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                DWORD_PTR data) {
    auto* form = reinterpret_cast<WizardWindow*>(data);
    switch (message) {
        case WM_ERASEBKGND: {
            RECT inside;
            GetClientRect(band, &inside);
            FillRect(reinterpret_cast<HDC>(wparam), &inside, form->white_brush.get());
            return 1;
        }
        case WM_CTLCOLORSTATIC:
            SetTextColor(reinterpret_cast<HDC>(wparam), kBlack);
            SetBkColor(reinterpret_cast<HDC>(wparam), kWhite);
            return reinterpret_cast<LRESULT>(form->white_brush.get());
        case WM_NCDESTROY:
            RemoveWindowSubclass(band, HeaderBandProc, kHeaderSubclassId);
            break;
        default:
            break;
    }
    return DefSubclassProc(band, message, wparam, lparam);
}

bool RegisterClasses(HINSTANCE instance) {
    WNDCLASSEXA window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = WizardProc;
    window_class.hInstance = instance;
    window_class.hIcon = LoadIconA(instance, "MAINICON");
    window_class.hIconSm = static_cast<HICON>(
        LoadImageA(instance, "MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                   GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = kWizardClass;
    if (!RegisterClassExA(&window_class)) return false;

    window_class.lpfnWndProc = PanelProc;
    window_class.hIcon = window_class.hIconSm = nullptr;
    window_class.lpszClassName = kPanelClass;
    if (!RegisterClassExA(&window_class)) return false;

    window_class.lpfnWndProc = PictureProc;
    window_class.hbrBackground = nullptr;
    window_class.lpszClassName = kPictureClass;
    return RegisterClassExA(&window_class) != 0;
}

}  // namespace

bool CreateWizardWindow(HINSTANCE instance, const char* rich_edit_class, WizardWindow* form) {
    if (!RegisterClasses(instance)) return false;
    form->window_font = MakeFont(kWindowFontHeight, FW_NORMAL, false);
    form->font14 = MakeFont(14, FW_NORMAL, false);
    form->font13 = MakeFont(13, FW_NORMAL, false);
    form->title_font = MakeFont(18, FW_BOLD, false);
    form->link_font = MakeFont(13, FW_NORMAL, true);
    form->white_brush.Reset(CreateSolidBrush(kWhite));

    // The run timer comes first: it belongs to the window and stays off
    // (form->RunTimer) until the progress page switches it on.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    RECT frame{0, 0, kClientWidth, kClientHeight};
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    form->window.Reset(CreateWindowExA(0, kWizardClass, kInitialCaption, style, CW_USEDEFAULT,
                                       CW_USEDEFAULT, frame.right - frame.left,
                                       frame.bottom - frame.top, nullptr, nullptr, instance, form));
    if (!form->window) return false;

    for (int i = 0; i < kControlCount; ++i) {
        const ControlLayout& layout = kControls[i];
        HWND parent = layout.parent.has_value() ? form->handle(*layout.parent) : form->window.get();
        const char* window_class =
            layout.kind == Kind::kRichEdit ? rich_edit_class : layout.window_class;
        HWND control = CreateWindowExA(
            layout.ex_style, window_class, layout.text, WS_CHILD | layout.style, layout.x, layout.y,
            layout.width, layout.height, parent,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(layout.id)), instance, nullptr);
        if (control == nullptr) return false;
        form->controls[i] = control;
        if (HFONT font = FontFor(*form, layout.font))
            SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        if (IsFitted(layout.kind)) FitLabelToText(control);
    }

    SetWindowSubclass(form->handle(ControlId::HeaderBand), HeaderBandProc, kHeaderSubclassId,
                      reinterpret_cast<DWORD_PTR>(form));
    SendMessageA(form->handle(ControlId::NotAgreeRadio), BM_SETCHECK, BST_CHECKED, 0);
    PrepareRichEdit(form->handle(ControlId::LicenseText), true);
    PrepareRichEdit(form->handle(ControlId::NotesText), true);
    HWND log = form->handle(ControlId::DetailsLog);
    PrepareRichEdit(log, false);
    SendMessageA(log, EM_SETBKGNDCOLOR, 0, kWhite);
    SetRichEditFormat(log, kLogInitialFace, 0, 0);
    return true;
}

std::string WindowText(HWND window) {
    const int length = GetWindowTextLengthA(window);
    if (length <= 0) return std::string();
    std::string text(static_cast<size_t>(length) + 1, '\0');
    const int copied = GetWindowTextA(window, &text[0], static_cast<int>(text.size()));
    text.resize(copied > 0 && copied <= length ? static_cast<size_t>(copied) : 0);
    return text;
}

bool IsFittedLabel(const WizardWindow& form, HWND control) {
    return IsFitted(KindOf(form, control));
}

bool IsRichEdit(const WizardWindow& form, HWND control) {
    return KindOf(form, control) == Kind::kRichEdit;
}

void FitLabelToText(HWND label) {
    const int length = GetWindowTextLengthA(label);
    std::string text(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
    GetWindowTextA(label, &text[0], static_cast<int>(text.size()));
    text.resize(std::strlen(text.c_str()));
    ClientDc dc(label);
    if (dc.get() == nullptr) return;
    HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageA(label, WM_GETFONT, 0, 0));
    SelectedObject selected(dc.get(), font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT));
    RECT extent{0, 0, 0, 0};
    DrawTextA(dc.get(), text.c_str(), static_cast<int>(text.size()), &extent,
              DT_CALCRECT | DT_NOPREFIX | DT_LEFT | DT_EXPANDTABS);
    SetWindowPos(label, nullptr, 0, 0, extent.right - extent.left, extent.bottom - extent.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool LoadHeaderPicture(WizardWindow* form, const std::vector<uint8_t>& bmp) {
    form->HeaderBitmap.Reset();
    form->header_width = form->header_height = 0;
    if (HWND picture = form->handle(ControlId::HeaderPicture))
        InvalidateRect(picture, nullptr, FALSE);
    if (bmp.empty()) return true;
    BmpLayout layout;
    if (!CheckBmp(bmp, &layout)) return false;

    // A BITMAPINFO of the 40-byte form, followed by the masks or the colour table
    // (at most 256 entries); 32-bit words keep it aligned.
    std::vector<uint32_t> info((sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD)) / 4, 0);
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(info.data());
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = layout.width;
    header->biHeight = layout.height;
    header->biPlanes = 1;
    header->biBitCount = layout.bit_count;
    header->biCompression = layout.compression == kBmpBitFields ? BI_BITFIELDS : BI_RGB;
    header->biClrUsed = layout.color_count;
    uint8_t* after_header = reinterpret_cast<uint8_t*>(header + 1);
    if (layout.compression == kBmpBitFields)
        std::memcpy(after_header, layout.masks, sizeof layout.masks);
    else if (layout.color_count != 0)
        std::memcpy(after_header, bmp.data() + layout.colors_offset,
                    static_cast<size_t>(layout.color_count) * sizeof(RGBQUAD));

    void* bits = nullptr;
    UniqueBitmap bitmap(CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(info.data()),
                                         DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!bitmap || bits == nullptr) return false;
    // The section's rows have the same 4-byte aligned size as the file's.
    std::memcpy(bits, bmp.data() + layout.bits_offset, layout.bits_size);
    GdiFlush();
    form->HeaderBitmap = std::move(bitmap);
    form->header_width = layout.width;
    form->header_height = layout.height < 0 ? -layout.height : layout.height;
    return true;
}

void ShowDefaultButton(const WizardWindow& form) {
    HWND chosen = DefaultButton(form);
    for (ControlId id : kPushButtons) {
        HWND button = form.handle(id);
        const bool is_default =
            (GetWindowLongA(button, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
        if (is_default != (button == chosen))
            SendMessageA(button, BM_SETSTYLE, button == chosen ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON,
                         TRUE);
    }
}

bool HasKeyboardFocus(HWND control) {
    HWND focus = GetFocus();
    return focus != nullptr && (focus == control || IsChild(control, focus));
}

void KeepFocusUsable(const WizardWindow& form, HWND control) {
    HWND window = form.window.get();
    HWND next = GetNextDlgTabItem(window, control, FALSE);
    if (Usable(next) && next != control && !IsChild(control, next))
        SetFocus(next);
    else
        SetFocus(window);
}

}  // namespace sp::win32
