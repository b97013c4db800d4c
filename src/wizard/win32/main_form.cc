#include "wizard/win32/main_form.h"

#include <commctrl.h>
#include <richedit.h>

#include <algorithm>
#include <cstdint>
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
constexpr UINT_PTR kLinkSubclassId = 2;
// The window's own font: "MS Shell Dlg" at 8 points on a 96-dpi screen, the
// height that dialogs take by default.
constexpr int kWindowFontHeight = -11;

enum class Font : uint8_t { kNone, kWindow, kHeight14, kHeight13, kTitle, kLink };

// What the window does with a control besides creating it.
enum class Kind : uint8_t {
    kPlain,
    kFittedLabel,  // sized to its text, whenever the text changes
    kLink,         // a fitted label, in blue
    kRichEdit,     // of the rich edit class that the program has loaded
};

// One control of the window: its identifier, its kind, font, parent (none: the
// window itself), class (none for a rich edit), text, styles, place and size.
struct ControlLayout {
    ControlId id;
    Kind kind;
    Font font;
    std::optional<ControlId> parent;
    const char* window_class;
    const char* text;
    DWORD style;
    DWORD ex_style;
    int16_t x, y, width, height;  // in pixels at 96 dots per inch
};

constexpr std::optional<ControlId> kOnWindow = std::nullopt;

constexpr DWORD kLabel = SS_LEFTNOWORDWRAP | SS_NOPREFIX;
constexpr DWORD kWrappingLabel = SS_LEFT | SS_NOPREFIX;
constexpr DWORD kLink = SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_NOTIFY | WS_TABSTOP;
constexpr DWORD kButton = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kRichEdit = ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP;
constexpr DWORD kShown = WS_VISIBLE;
constexpr DWORD kPanel = WS_CLIPSIBLINGS;
constexpr DWORD kPanelEx = WS_EX_CONTROLPARENT;

// In the order of ControlId, which is the creation order.
constexpr ControlLayout kControls[] = {
    {ControlId::BrandLabel, Kind::kFittedLabel, Font::kHeight14, kOnWindow, "STATIC", kBrandText,
     kLabel | kShown | WS_DISABLED, 0, 16, 288, 0, 0},
    {ControlId::HeaderBand, Kind::kPlain, Font::kWindow, kOnWindow, "BUTTON", "",
     BS_GROUPBOX | WS_CLIPCHILDREN | kShown, 0, -8, -16, 489, 80},
    {ControlId::SubtitleLabel, Kind::kPlain, Font::kHeight14, ControlId::HeaderBand, "STATIC", "",
     kLabel | kShown, 0, 35, 58, 373, 14},
    {ControlId::TitleLabel, Kind::kPlain, Font::kTitle, ControlId::HeaderBand, "STATIC", "",
     kWrappingLabel | kShown, 0, 19, 22, 373, 36},
    {ControlId::HeaderPicture, Kind::kPlain, Font::kNone, ControlId::HeaderBand, kPictureClass, "",
     kShown, 0, 414, 20, kPictureSide, kPictureSide},
    {ControlId::WelcomePanel, Kind::kPlain, Font::kWindow, kOnWindow, kPanelClass, "",
     kPanel | kShown, kPanelEx, 0, 64, 473, 225},
    {ControlId::WebCaption, Kind::kFittedLabel, Font::kHeight14, ControlId::WelcomePanel, "STATIC",
     "Web:", kLabel, 0, 17, 147, 0, 0},
    {ControlId::WebLink, Kind::kLink, Font::kLink, ControlId::WelcomePanel, "STATIC", "", kLink, 0,
     65, 147, 0, 0},
    {ControlId::EmailCaption, Kind::kFittedLabel, Font::kHeight14, ControlId::WelcomePanel,
     "STATIC", "Email:", kLabel, 0, 17, 163, 0, 0},
    {ControlId::EmailLink, Kind::kLink, Font::kLink, ControlId::WelcomePanel, "STATIC", "", kLink,
     0, 65, 163, 0, 0},
    {ControlId::WelcomeText, Kind::kPlain, Font::kHeight14, ControlId::WelcomePanel, "STATIC", "",
     kLabel | kShown, 0, 16, 8, 433, 129},
    {ControlId::CopyrightLabel, Kind::kPlain, Font::kHeight14, ControlId::WelcomePanel, "STATIC",
     "", kLabel, 0, 18, 195, 438, 14},
    {ControlId::LicensePanel, Kind::kPlain, Font::kWindow, kOnWindow, kPanelClass, "", kPanel,
     kPanelEx, 0, 64, 473, 225},
    {ControlId::LicenseText, Kind::kRichEdit, Font::kWindow, ControlId::LicensePanel, nullptr, "",
     kRichEdit | kShown, WS_EX_CLIENTEDGE, 16, 8, 441, 169},
    // One group, from the top: Up and Down move between them as they are shown.
    {ControlId::AgreeRadio, Kind::kPlain, Font::kHeight14, ControlId::LicensePanel, "BUTTON", "",
     BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP | kShown, 0, 16, 184, 289, 17},
    {ControlId::NotAgreeRadio, Kind::kPlain, Font::kHeight14, ControlId::LicensePanel, "BUTTON", "",
     BS_AUTORADIOBUTTON | WS_TABSTOP | kShown, 0, 16, 204, 289, 17},
    {ControlId::NotesPanel, Kind::kPlain, Font::kWindow, kOnWindow, kPanelClass, "", kPanel,
     kPanelEx, 0, 64, 473, 225},
    {ControlId::NotesText, Kind::kRichEdit, Font::kWindow, ControlId::NotesPanel, nullptr, "",
     kRichEdit | kShown, WS_EX_CLIENTEDGE, 16, 8, 441, 209},
    {ControlId::FolderPanel, Kind::kPlain, Font::kWindow, kOnWindow, kPanelClass, "", kPanel,
     kPanelEx, 0, 64, 473, 225},
    {ControlId::FolderCaption, Kind::kPlain, Font::kHeight14, ControlId::FolderPanel, "STATIC", "",
     kLabel | kShown, 0, 17, 19, 359, 14},
    {ControlId::FolderEdit, Kind::kPlain, Font::kHeight13, ControlId::FolderPanel, "EDIT", "",
     ES_LEFT | ES_AUTOHSCROLL | WS_TABSTOP | kShown, WS_EX_CLIENTEDGE, 16, 40, 441, 25},
    {ControlId::BrowseButton, Kind::kPlain, Font::kHeight14, ControlId::FolderPanel, "BUTTON", "",
     kButton | kShown, 0, 376, 8, 81, 25},
    {ControlId::FolderNote, Kind::kPlain, Font::kHeight14, ControlId::FolderPanel, "STATIC", "",
     kLabel | kShown, 0, 17, 67, 439, 14},
    {ControlId::ProgressPanel, Kind::kPlain, Font::kWindow, kOnWindow, kPanelClass, "",
     kPanel | kShown, kPanelEx, 0, 64, 473, 225},
    {ControlId::StatusLabel, Kind::kPlain, Font::kHeight14, ControlId::ProgressPanel, "STATIC", "",
     kLabel | kShown, 0, 17, 6, 441, 14},
    {ControlId::ProgressBar, Kind::kPlain, Font::kNone, ControlId::ProgressPanel, PROGRESS_CLASSA,
     "", kShown, 0, 16, 24, 441, 25},
    {ControlId::DetailsButton, Kind::kPlain, Font::kHeight14, ControlId::ProgressPanel, "BUTTON",
     "", kButton | kShown, 0, 15, 58, 97, 25},
    {ControlId::DetailsLog, Kind::kRichEdit, Font::kWindow, ControlId::ProgressPanel, nullptr, "",
     kRichEdit, WS_EX_CLIENTEDGE, 16, 56, 441, 161},
    {ControlId::BackButton, Kind::kPlain, Font::kHeight14, kOnWindow, "BUTTON", "",
     kButton | kShown | WS_DISABLED, 0, 202, 310, 81, 25},
    {ControlId::AbortButton, Kind::kPlain, Font::kHeight14, kOnWindow, "BUTTON", "", kButton, 0,
     192, 310, 81, 25},
    {ControlId::NextButton, Kind::kPlain, Font::kHeight14, kOnWindow, "BUTTON", "",
     BS_DEFPUSHBUTTON | WS_TABSTOP | kShown, 0, 284, 310, 81, 25},
    {ControlId::CancelButton, Kind::kPlain, Font::kHeight14, kOnWindow, "BUTTON", "",
     kButton | kShown, 0, 376, 310, 81, 25},
    // A panel of 2 pixels whose sunken edge is all that shows: an etched line.
    {ControlId::SeparatorLine, Kind::kPlain, Font::kNone, kOnWindow, kPanelClass, "", kShown,
     WS_EX_STATICEDGE, 188, 295, 269, 2},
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
constexpr ControlId kPushButtons[] = {ControlId::BrowseButton, ControlId::DetailsButton,
                                      ControlId::BackButton,   ControlId::AbortButton,
                                      ControlId::NextButton,   ControlId::CancelButton};

// The button or link that Enter presses: the push button or link that has the
// focus, else the page's default button (Next, or Close once the run has
// finished) while it is there to be pressed. Null: Enter presses nothing, as on
// the license page before it is accepted.
HWND DefaultButton(const WizardWindow& form) {
    HWND focus = GetFocus();
    if (focus != nullptr && KindOf(form, focus) == Kind::kLink)
        return Usable(focus) ? focus : nullptr;
    for (ControlId id : kPushButtons)
        if (focus != nullptr && form.handle(id) == focus) return Usable(focus) ? focus : nullptr;
    return Usable(form.default_button) ? form.default_button : nullptr;
}

// Where the focus goes when the window gets it: back to the control that had it,
// else where the page put it on arrival, else the first control in the tab order.
void FocusUsableControl(WizardWindow& form) {
    HWND window = form.window.get();
    HWND target = nullptr;
    if (form.last_focus != nullptr && IsWindow(form.last_focus) &&
        IsChild(window, form.last_focus) && Usable(form.last_focus))
        target = form.last_focus;
    else if (Usable(form.arrival_focus))
        target = form.arrival_focus;
    else
        target = GetNextDlgTabItem(window, nullptr, FALSE);
    if (Usable(target)) SetFocus(target);
}

// The tab-order step that the dialog manager asks the window for (Tab, Shift+Tab,
// arrows): wparam is the target when lparam is set, else "previous" or "next".
// Only the folder field has its text selected on the way in, as a dialog's edit
// box has; a license or log keeps its place.
void MoveFocus(const WizardWindow& form, WPARAM wparam, LPARAM lparam) {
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
    if (id == IDCANCEL) {
        // Escape, as the dialog manager reports it: Cancel, where the page has it.
        if (Usable(form.handle(ControlId::CancelButton)))
            TakeAction(*form.session, PageAction::kCancel);
        return;
    }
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
                ExitProcess(ExitCodeFor(ProgramOutcome::kEndedBySystem));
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
        case WM_DPICHANGED: {
            // Moved to a screen of another scale: laid out again for it, in the
            // place that the system suggests.
            LayOutWindow(form, HIWORD(wparam));
            const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(window, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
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

// The header picture from the top-left corner of its box: at its own size where
// it fits, else scaled down whole to fit, keeping its proportions; white where
// it does not reach.
void DrawHeaderPicture(HWND picture, HDC dc) {
    RECT box;
    GetClientRect(picture, &box);
    FillRect(dc, &box, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    const WizardWindow* form = FormOfChild(picture);
    if (form == nullptr || !form->HeaderBitmap) return;
    UniqueMemoryDc memory(CreateCompatibleDC(dc));
    if (!memory) return;
    SelectedObject selected(memory.get(), form->HeaderBitmap.get());
    // Its size at the screen's scale.
    const int width = MulDiv(form->header_width, form->dpi, 96);
    const int height = MulDiv(form->header_height, form->dpi, 96);
    const int larger = std::max(width, height);
    const int side = std::min(box.right, box.bottom);
    const int shown_width = larger > side ? MulDiv(width, side, larger) : width;
    const int shown_height = larger > side ? MulDiv(height, side, larger) : height;
    SetStretchBltMode(dc, HALFTONE);
    SetBrushOrgEx(dc, 0, 0, nullptr);
    StretchBlt(dc, 0, 0, shown_width, shown_height, memory.get(), 0, 0, form->header_width,
               form->header_height, SRCCOPY);
}

// The picture's box; it also draws itself into a given device context.
LRESULT CALLBACK PictureProc(HWND picture, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_ERASEBKGND) return 1;
    if (message == WM_PRINTCLIENT) {
        DrawHeaderPicture(picture, reinterpret_cast<HDC>(wparam));
        return 0;
    }
    if (message != WM_PAINT) return DefWindowProcA(picture, message, wparam, lparam);
    PaintScope paint(picture);
    DrawHeaderPicture(picture, paint.dc());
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

// A link of the welcome page: a label that Tab reaches, that shows the focus,
// and that Space opens as a click does (Enter comes as its default-button press).
LRESULT CALLBACK LinkProc(HWND link, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                          DWORD_PTR) {
    switch (message) {
        case WM_GETDLGCODE:
            return DLGC_BUTTON;
        case WM_KEYUP:
            if (wparam == VK_SPACE)
                SendMessageA(GetParent(link), WM_COMMAND,
                             MAKEWPARAM(GetDlgCtrlID(link), STN_CLICKED),
                             reinterpret_cast<LPARAM>(link));
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            InvalidateRect(link, nullptr, TRUE);
            break;
        case WM_PAINT: {
            const LRESULT painted = DefSubclassProc(link, message, wparam, lparam);
            if (GetFocus() == link) {
                ClientDc dc(link);
                RECT box;
                GetClientRect(link, &box);
                if (dc.get() != nullptr) DrawFocusRect(dc.get(), &box);
            }
            return painted;
        }
        case WM_NCDESTROY:
            RemoveWindowSubclass(link, LinkProc, kLinkSubclassId);
            break;
        default:
            break;
    }
    return DefSubclassProc(link, message, wparam, lparam);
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

// The screen's dots per inch: 96 at 100%.
int ScreenDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen != nullptr) ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

}  // namespace

void LayOutWindow(WizardWindow* form, int dpi) {
    form->dpi = dpi;
    const auto scaled = [dpi](int pixels) { return MulDiv(pixels, dpi, 96); };
    form->window_font = MakeFont(scaled(kWindowFontHeight), FW_NORMAL, false);
    form->font14 = MakeFont(scaled(14), FW_NORMAL, false);
    form->font13 = MakeFont(scaled(13), FW_NORMAL, false);
    form->title_font = MakeFont(scaled(18), FW_BOLD, false);
    form->link_font = MakeFont(scaled(13), FW_NORMAL, true);
    for (int i = 0; i < kControlCount; ++i) {
        const ControlLayout& layout = kControls[i];
        HWND control = form->controls[i];
        SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(FontFor(*form, layout.font)),
                     FALSE);
        SetWindowPos(control, nullptr, scaled(layout.x), scaled(layout.y), scaled(layout.width),
                     scaled(layout.height), SWP_NOZORDER | SWP_NOACTIVATE);
        if (IsFitted(layout.kind)) FitLabelToText(control);
    }
    HWND window = form->window.get();
    RECT frame{0, 0, scaled(kClientWidth), scaled(kClientHeight)};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)), FALSE, 0);
    SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(window, nullptr, TRUE);
}

bool CreateWizardWindow(HINSTANCE instance, const char* rich_edit_class, WizardWindow* form) {
    if (!RegisterClasses(instance)) return false;
    form->white_brush.Reset(CreateSolidBrush(kWhite));

    // The run timer comes first: it belongs to the window and stays off
    // (form->RunTimer) until the progress page switches it on. The window and
    // its controls get their places and fonts from LayOutWindow.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    form->window.Reset(CreateWindowExA(0, kWizardClass, kInitialCaption, style, CW_USEDEFAULT,
                                       CW_USEDEFAULT, 0, 0, nullptr, nullptr, instance, form));
    if (!form->window) return false;

    for (int i = 0; i < kControlCount; ++i) {
        const ControlLayout& layout = kControls[i];
        HWND parent = layout.parent.has_value() ? form->handle(*layout.parent) : form->window.get();
        const char* window_class =
            layout.kind == Kind::kRichEdit ? rich_edit_class : layout.window_class;
        HWND control = CreateWindowExA(
            layout.ex_style, window_class, layout.text, WS_CHILD | layout.style, 0, 0, 0, 0, parent,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(layout.id)), instance, nullptr);
        if (control == nullptr) return false;
        form->controls[i] = control;
        if (layout.kind == Kind::kLink) SetWindowSubclass(control, LinkProc, kLinkSubclassId, 0);
    }

    LayOutWindow(form, ScreenDpi());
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

bool MoveFocusOnTab(const WizardWindow& form, const MSG& message) {
    if (message.message != WM_KEYDOWN || message.wParam != VK_TAB) return false;
    HWND window = form.window.get();
    if (message.hwnd != window && !IsChild(window, message.hwnd)) return false;
    const LRESULT code = SendMessageA(message.hwnd, WM_GETDLGCODE, message.wParam,
                                      reinterpret_cast<LPARAM>(&message));
    if (code & (DLGC_WANTTAB | DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)) return false;
    MoveFocus(form, GetKeyState(VK_SHIFT) < 0 ? 1 : 0, 0);
    return true;
}

namespace {

// The letter after the caption's single "&" ("&&" shows one "&"), in upper case
// (ASCII letters); 0 where there is none.
char MnemonicOf(const std::string& caption) {
    for (size_t i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != '&') continue;
        const char letter = caption[i + 1];
        if (letter != '&') return letter >= 'a' && letter <= 'z' ? letter - 'a' + 'A' : letter;
        ++i;
    }
    return 0;
}

}  // namespace

bool ClickMnemonic(const WizardWindow& form, const MSG& message) {
    if (message.message != WM_SYSCHAR && message.message != WM_CHAR) return false;
    HWND focus = GetFocus();
    if (message.message == WM_CHAR && focus != nullptr &&
        (SendMessageA(focus, WM_GETDLGCODE, message.wParam, reinterpret_cast<LPARAM>(&message)) &
         (DLGC_WANTCHARS | DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)))
        return false;
    const char letter = MnemonicOf("&" + std::string(1, static_cast<char>(message.wParam)));
    if (letter == 0 || letter == ' ') return false;
    constexpr ControlId kWithMnemonics[] = {ControlId::AgreeRadio,   ControlId::NotAgreeRadio,
                                            ControlId::BrowseButton, ControlId::DetailsButton,
                                            ControlId::BackButton,   ControlId::AbortButton,
                                            ControlId::NextButton,   ControlId::CancelButton};
    for (ControlId id : kWithMnemonics) {
        HWND control = form.handle(id);
        if (!Usable(control) || MnemonicOf(WindowText(control)) != letter) continue;
        SendMessageA(control, BM_CLICK, 0, 0);
        return true;
    }
    return false;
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
