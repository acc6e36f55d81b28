#include "gui/Controls.h"

#include <algorithm>
#include <cmath>

#include "LogWindow.h"
#include "gui/log/LogControl.h"
#include "Win32.h"
#include "gui/Forms.h"

#include <uxtheme.h>
#include <vssym32.h>

using gui_detail::AsHandle;
using gui_detail::Narrow;
using gui_detail::Widen;

namespace gui_detail {

const wchar_t kFormClass[] = L"UdpchatForm";
const wchar_t kGroupBoxClass[] = L"UdpchatGroupBox";

namespace {

const wchar_t kControlProperty[] = L"udpchat.control";
const wchar_t kFocusProperty[] = L"udpchat.focus";      // a form's focus when it was left
const wchar_t kLabelForProperty[] = L"udpchat.labelfor";  // the control a label names
// Child window identifiers start above the dialog manager's IDOK and IDCANCEL, so Enter and Esc,
// which it reports as those, never look like a press of one of our buttons.
int gNextControlId = 100;

std::wstring WindowText(HWND window) {
    std::wstring text(std::size_t(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(std::size_t(GetWindowTextW(window, text.data(), int(text.size()))));
    return text;
}

}  // namespace

TControl* ControlOf(HWND window) { return static_cast<TControl*>(GetPropW(window, kControlProperty)); }

// Moves and sizes a container's anchored children when the container is resized, keeping the
// distances to the edges each child is anchored to.
class Anchoring {
public:
    explicit Anchoring(TWinControl& owner) : FOwner(owner) {}

    static void Resized(TWinControl& container) {
        if (container.FAnchoring) container.FAnchoring->Apply();
    }

    void Apply() {
        RECT client;
        GetClientRect(HwndOf(&FOwner), &client);
        for (TControl* child : FOwner.Controls()) {
            const TAnchors anchors = child->FAnchors;
            if (anchors == kDefaultAnchors) continue;
            TBounds b = child->FAnchorBounds;
            const int dx = client.right - child->FParentWidthAtSet;
            const int dy = client.bottom - child->FParentHeightAtSet;
            if ((anchors & akRight) && (anchors & akLeft)) b.Width += dx;
            else if (anchors & akRight) b.Left += dx;
            if ((anchors & akBottom) && (anchors & akTop)) b.Height += dy;
            else if (anchors & akBottom) b.Top += dy;
            MoveWindow(HwndOf(child), b.Left, b.Top, std::max(0, b.Width), std::max(0, b.Height), TRUE);
        }
    }

private:
    TWinControl& FOwner;
};

namespace {

HWND CreateChild(const wchar_t* windowClass, DWORD style, DWORD exStyle, TWinControl* parent) {
    HWND window = CreateWindowExW(exStyle, windowClass, L"", style | WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0,
                                  0, 0, HwndOf(parent), reinterpret_cast<HMENU>(INT_PTR(gNextControlId++)),
                                  GetModuleHandleW(nullptr), nullptr);
    if (HFONT font = FontOf(parent)) SendMessageW(window, WM_SETFONT, WPARAM(font), FALSE);
    return window;
}

void PaintGroupBox(HWND window, const TControl* control) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    HFONT font = FontOf(control);
    HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
    TEXTMETRICW metrics;
    GetTextMetricsW(dc, &metrics);
    // The frame's top line runs through the middle of the caption, which sits 8 pixels in.
    RECT frame = client;
    frame.top = metrics.tmHeight / 2;
    // The theme's frame where the system draws one, as its own group boxes have it.
    if (HTHEME theme = IsAppThemed() ? OpenThemeData(window, L"BUTTON") : nullptr) {
        DrawThemeBackground(theme, dc, BP_GROUPBOX, GBS_NORMAL, &frame, nullptr);
        CloseThemeData(theme);
    } else {
        DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
    }
    const std::wstring caption = WindowText(window);
    if (!caption.empty()) {
        const double scale = std::max(1.0, double(metrics.tmHeight) / 13.0);
        RECT text{int(std::lround(8 * scale)), 0, client.right, metrics.tmHeight};
        DrawTextW(dc, caption.c_str(), int(caption.size()), &text, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
        SetBkMode(dc, OPAQUE);
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        DrawTextW(dc, caption.c_str(), int(caption.size()), &text, DT_SINGLELINE | DT_NOPREFIX);
    }
    if (oldFont) SelectObject(dc, oldFont);
    EndPaint(window, &paint);
}

}  // namespace

// The window procedure of our containers, the form and the group box.
LRESULT CALLBACK ContainerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    TControl* control = ControlOf(window);
    switch (message) {
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED && lParam) {
            if (auto* button = dynamic_cast<TButton*>(ControlOf(reinterpret_cast<HWND>(lParam)))) button->Click();
        }
        // IDOK and IDCANCEL from the dialog manager (Enter, Esc) do nothing: there is no default
        // or cancel button.
        return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_SIZE:
        if (auto* container = dynamic_cast<TWinControl*>(control)) Anchoring::Resized(*container);
        if (dynamic_cast<TGroupBox*>(control)) InvalidateRect(window, nullptr, TRUE);
        return 0;
    case WM_ERASEBKGND:
        if (dynamic_cast<TGroupBox*>(control)) return 1;  // painted whole in WM_PAINT
        break;
    case WM_PAINT:
        if (dynamic_cast<TGroupBox*>(control)) {
            PaintGroupBox(window, control);
            return 0;
        }
        break;
    case WM_SETTEXT:
        if (dynamic_cast<TGroupBox*>(control)) {
            const LRESULT result = DefWindowProcW(window, message, wParam, lParam);
            InvalidateRect(window, nullptr, TRUE);
            return result;
        }
        break;
    case WM_ACTIVATE:
        // The focus comes back to the control that had it when the window was left.
        if (dynamic_cast<TForm*>(control)) {
            if (LOWORD(wParam) == WA_INACTIVE) {
                HWND focus = GetFocus();
                if (focus && IsChild(window, focus)) SetPropW(window, kFocusProperty, focus);
            } else if (HWND focus = static_cast<HWND>(GetPropW(window, kFocusProperty));
                       focus && IsWindow(focus) && IsWindowEnabled(focus)) {
                SetFocus(focus);
                return 0;
            }
        }
        break;
    case WM_SYSCOMMAND:
        // Minimising the main form minimises the application window that owns it, so the one
        // taskbar button brings it back.
        if ((wParam & 0xFFF0) == SC_MINIMIZE && dynamic_cast<TForm*>(control)) {
            ShowWindow(ApplicationWindow(), SW_MINIMIZE);
            return 0;
        }
        break;
    case WM_CLOSE:
        if (dynamic_cast<TForm*>(control)) {
            // Closing the main form ends the application, open boxes and all.
            Application->Terminate();
            return 0;
        }
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void RegisterWindowClasses() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW form{};
    form.cbSize = sizeof form;
    form.lpfnWndProc = &ContainerProc;
    form.hInstance = instance;
    form.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    form.hIcon = LoadIconW(instance, L"MAINICON");
    form.hIconSm = static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                 GetSystemMetrics(SM_CYSMICON), 0));
    form.lpszClassName = kFormClass;
    RegisterClassExW(&form);
    WNDCLASSEXW group = form;
    group.hIcon = group.hIconSm = nullptr;
    group.lpszClassName = kGroupBoxClass;
    RegisterClassExW(&group);
    RegisterLogClass();
}

}  // namespace gui_detail

using gui_detail::ControlOf;

// ---- TControl ----

TControl::TControl(TWinControl* parent, gui_detail::NativeControl* handle) : FHandle(handle), FParent(parent) {
    if (parent) parent->FControls.push_back(this);
    SetPropW(HwndOf(this), gui_detail::kControlProperty, this);
}

TControl::~TControl() {
    HWND window = HwndOf(this);
    RemovePropW(window, gui_detail::kControlProperty);
    RemovePropW(window, gui_detail::kFocusProperty);
    RemovePropW(window, gui_detail::kLabelForProperty);
    DestroyWindow(window);
    gui_detail::ForgetDetachedEditor(this);
}

double TControl::Scale() const {
    const TControl* control = this;
    while (control->FParent) control = control->FParent;
    auto* form = dynamic_cast<const TForm*>(control);
    return form ? form->ScaleFactor() : 1.0;
}

namespace {

RECT ClientRectOf(const TControl* control) {
    RECT client{};
    GetClientRect(HwndOf(control), &client);
    return client;
}

}  // namespace

void TControl::SetBounds(const TBounds& bounds) {
    const double scale = Scale();
    auto scaled = [scale](int v) { return int(std::lround(v * scale)); };
    FAnchorBounds = {scaled(bounds.Left), scaled(bounds.Top), scaled(bounds.Width), scaled(bounds.Height)};
    if (FParent) {
        const RECT client = ClientRectOf(FParent);
        FParentWidthAtSet = client.right;
        FParentHeightAtSet = client.bottom;
    }
    MoveWindow(HwndOf(this), FAnchorBounds.Left, FAnchorBounds.Top, FAnchorBounds.Width, FAnchorBounds.Height, TRUE);
}

TBounds TControl::Bounds() const {
    RECT r;
    GetWindowRect(HwndOf(this), &r);
    if (FParent) MapWindowPoints(HWND_DESKTOP, HwndOf(FParent), reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

void TControl::SetAnchors(TAnchors anchors) {
    FAnchors = anchors;
    FAnchorBounds = Bounds();
    if (FParent) {
        const RECT client = ClientRectOf(FParent);
        FParentWidthAtSet = client.right;
        FParentHeightAtSet = client.bottom;
    }
}

bool TControl::Enabled() const { return IsWindowEnabled(HwndOf(this)) != 0; }
void TControl::SetEnabled(bool enabled) { EnableWindow(HwndOf(this), enabled); }
bool TControl::Visible() const { return IsWindowVisible(HwndOf(this)) != 0; }

void TControl::SetName(const std::string& name) { FName = name; }

void TControl::SetTabOrder(int order) { FTabOrder = order; }

void TControl::SetTabStop(bool tabStop) {
    FTabStop = tabStop;
    HWND window = HwndOf(this);
    LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    style = tabStop ? (style | WS_TABSTOP) : (style & ~LONG_PTR(WS_TABSTOP));
    SetWindowLongPtrW(window, GWL_STYLE, style);
}

// ---- TWinControl ----

TWinControl::TWinControl(TWinControl* parent, gui_detail::NativeControl* handle)
    : TControl(parent, handle), FAnchoring(std::make_unique<gui_detail::Anchoring>(*this)) {}

TWinControl::~TWinControl() {
    FAnchoring.reset();
    for (auto it = FControls.rbegin(); it != FControls.rend(); ++it) delete *it;
}

int TWinControl::ClientWidth() const { return int(ClientRectOf(this).right); }
int TWinControl::ClientHeight() const { return int(ClientRectOf(this).bottom); }

void TWinControl::AlignChildren() { FAnchoring->Apply(); }

// The dialog manager tabs through siblings in their z-order and descends into containers with
// WS_EX_CONTROLPARENT, so the order is made by stacking each parent's children by TabOrder. A
// label goes just before the control it names: that is where screen readers look for the name.
void TWinControl::ChainTabOrder(gui_detail::NativeControl*& previous) const {
    const std::vector<TControl*> ordered = TabOrdered();
    std::vector<HWND> stack;
    for (TControl* child : ordered) {
        for (TControl* other : FControls) {
            if (other->FTabOrder >= 0) continue;
            if (GetPropW(HwndOf(other), gui_detail::kLabelForProperty) == HwndOf(child)) stack.push_back(HwndOf(other));
        }
        stack.push_back(HwndOf(child));
    }
    for (TControl* other : FControls)
        if (std::find(stack.begin(), stack.end(), HwndOf(other)) == stack.end()) stack.push_back(HwndOf(other));
    HWND after = HWND_TOP;
    for (HWND window : stack) {
        SetWindowPos(window, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
        after = window;
    }
    for (TControl* child : ordered) {
        if (auto* container = dynamic_cast<TWinControl*>(child)) {
            container->ChainTabOrder(previous);
            continue;
        }
        if (child->FTabStop) previous = child->FHandle;
    }
}

// ---- TForm ----

namespace {

constexpr DWORD kFormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = WS_EX_CONTROLPARENT | WS_EX_WINDOWEDGE;

HWND CreateFormWindow() {
    gui_detail::RegisterWindowClasses();
    return CreateWindowExW(kFormExStyle, gui_detail::kFormClass, L"", kFormStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, gui_detail::ApplicationWindow(), nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

// Fonts live as long as the process: a control may still hold one while its form goes.
struct FormFont {
    const TForm* form;
    HFONT font;
};
std::vector<FormFont>& FormFonts() {
    static auto* fonts = new std::vector<FormFont>;
    return *fonts;
}

int ScreenDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

void SetFontTree(HWND window, HFONT font) {
    SendMessageW(window, WM_SETFONT, WPARAM(font), TRUE);
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        SetFontTree(child, font);
}

}  // namespace

HFONT gui_detail::FontOf(const TControl* control) {
    if (!control) return nullptr;
    while (control->Parent()) control = control->Parent();
    for (const FormFont& entry : FormFonts())
        if (entry.form == control) return entry.font;
    return nullptr;
}

TForm::TForm() : TWinControl(nullptr, AsHandle(CreateFormWindow())) {}

TForm::~TForm() {
    std::erase_if(FormFonts(), [this](const FormFont& entry) { return entry.form == this; });
}

std::string TForm::Caption() const {
    HWND window = HwndOf(this);
    std::wstring text(std::size_t(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(std::size_t(GetWindowTextW(window, text.data(), int(text.size()))));
    return Narrow(text);
}

void TForm::SetCaption(const std::string& caption) { SetWindowTextW(HwndOf(this), Widen(caption).c_str()); }

void TForm::SetClientSize(int width, int height) {
    RECT frame{0, 0, int(std::lround(width * FScale)), int(std::lround(height * FScale))};
    AdjustWindowRectEx(&frame, kFormStyle, FALSE, kFormExStyle);
    SetWindowPos(HwndOf(this), nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::SetDesignFont(const std::string& family, int height, int designTextHeight) {
    const int dpi = ScreenDpi();
    // The font keeps its character height at the screen's density; the layout follows the text
    // height only when it has really changed, as a window designed at 96 dpi expects.
    LOGFONTW font{};
    font.lfHeight = -std::max(1, int(std::lround(std::abs(height) * dpi / 96.0)));
    // Cyrillic whatever the system's code page: a Western system's "MS Sans Serif" is a bitmap
    // font without it, and then the mapper takes a proportional sans serif face that has it.
    font.lfCharSet = RUSSIAN_CHARSET;
    font.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    font.lfQuality = DEFAULT_QUALITY;
    const std::wstring face = Widen(family);
    lstrcpynW(font.lfFaceName, face.c_str(), LF_FACESIZE);
    HFONT handle = CreateFontIndirectW(&font);
    std::erase_if(FormFonts(), [this](const FormFont& entry) { return entry.form == this; });
    FormFonts().push_back({this, handle});
    SetFontTree(HwndOf(this), handle);
    const long textHeight = std::lround(designTextHeight * dpi / 96.0);
    FScale = textHeight == designTextHeight ? 1.0 : double(textHeight) / designTextHeight;
}

void TForm::Show() {
    // Stacked here, once every control exists, so the first focus follows the tab order too.
    FinishTabOrder();
    HWND window = HwndOf(this);
    if (!IsWindowVisible(window)) gui_detail::CascadeFromOtherCopies(window);
    ShowWindow(window, SW_SHOWDEFAULT);
    UpdateWindow(window);
    if (HWND first = GetNextDlgTabItem(window, nullptr, FALSE)) SetFocus(first);
}


void TForm::DoCreate() {
    if (OnCreate) Application->Dispatch([this] { OnCreate(this); });
}

void TForm::FinishTabOrder() {
    gui_detail::NativeControl* previous = nullptr;
    ChainTabOrder(previous);
}

// ---- TGroupBox ----

TGroupBox::TGroupBox(TWinControl* parent)
    : TWinControl(parent, AsHandle(gui_detail::CreateChild(gui_detail::kGroupBoxClass, WS_CLIPCHILDREN,
                                                           WS_EX_CONTROLPARENT, parent))) {}

std::string TGroupBox::Caption() const {
    HWND window = HwndOf(this);
    return Narrow(gui_detail::WindowText(window));
}

void TGroupBox::SetCaption(const std::string& caption) { SetWindowTextW(HwndOf(this), Widen(caption).c_str()); }

// ---- TLabel ----

TLabel::TLabel(TWinControl* parent)
    : TControl(parent, AsHandle(gui_detail::CreateChild(L"STATIC", SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0, parent))) {}

std::string TLabel::Caption() const { return Narrow(gui_detail::WindowText(HwndOf(this))); }

namespace {

// How far the caption's ink reaches when drawn in the DC's font. The advance widths that
// DrawText adds up can stop short of it (smoothed edges, a glyph that reaches past its advance,
// Wine's fallback fonts for Cyrillic), and the label's edge would cut off what sticks out.
LONG InkWidth(HDC reference, const std::wstring& text, const RECT& advance) {
    const int slack = 16;
    const int width = advance.right + slack, height = std::max<LONG>(1, advance.bottom);
    HDC dc = CreateCompatibleDC(reference);
    HBITMAP bitmap = CreateCompatibleBitmap(reference, width, height);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HGDIOBJ oldFont = SelectObject(dc, GetCurrentObject(reference, OBJ_FONT));
    RECT all{0, 0, width, height};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, text.c_str(), int(text.size()), &all, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP | DT_EXPANDTABS);
    LONG ink = 0;
    for (int x = width - 1; x >= 0 && ink == 0; --x)
        for (int y = 0; y < height; ++y)
            if (GetPixel(dc, x, y) != RGB(255, 255, 255)) {
                ink = x + 1;
                break;
            }
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return ink;
}

}  // namespace

void TLabel::SetCaption(const std::string& caption) {
    HWND window = HwndOf(this);
    const std::wstring text = Widen(caption);
    SetWindowTextW(window, text.c_str());
    HDC dc = GetDC(window);
    HFONT font = gui_detail::FontOf(this);
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    RECT size{0, 0, 0, 0};
    DrawTextW(dc, text.c_str(), int(text.size()), &size, DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS);
    TEXTMETRICW metrics;
    GetTextMetricsW(dc, &metrics);
    if (text.empty()) {
        size.bottom = metrics.tmHeight;
    } else {
        size.right = std::max<LONG>(size.right, InkWidth(dc, text, size));
    }
    if (old) SelectObject(dc, old);
    ReleaseDC(window, dc);
    SetWindowPos(window, nullptr, 0, 0, size.right, size.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TLabel::SetFocusControl(TControl* control) {
    if (control) SetPropW(HwndOf(this), gui_detail::kLabelForProperty, HwndOf(control));
    else RemovePropW(HwndOf(this), gui_detail::kLabelForProperty);
}

// ---- TEdit ----

TEdit::TEdit(TWinControl* parent)
    : TControl(parent, AsHandle(gui_detail::CreateChild(L"EDIT", WS_TABSTOP | ES_AUTOHSCROLL | ES_LEFT,
                                                        WS_EX_CLIENTEDGE, parent))) {
    // No length limit: the default of 32767 would cut what a person pastes.
    SendMessageW(HwndOf(this), EM_SETLIMITTEXT, 0, 0);
}

std::string TEdit::Text() const { return Narrow(gui_detail::WindowText(HwndOf(this))); }
void TEdit::SetText(const std::string& text) { SetWindowTextW(HwndOf(this), Widen(text).c_str()); }

// ---- TButton ----

// Neither a default nor a cancel button: Enter in an edit sends nothing.
TButton::TButton(TWinControl* parent)
    : TControl(parent, AsHandle(gui_detail::CreateChild(L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, 0, parent))) {}

std::string TButton::Caption() const { return Narrow(gui_detail::WindowText(HwndOf(this))); }
void TButton::SetCaption(const std::string& caption) { SetWindowTextW(HwndOf(this), Widen(caption).c_str()); }

void TButton::Click() {
    if (OnClick) Application->Dispatch([this] { OnClick(this); });
}

// ---- the memo's log ----

namespace gui_detail {

NativeControl* CreateLogControl(TWinControl* parent) {
    return AsHandle(CreateChild(kLogClass, 0, WS_EX_CLIENTEDGE, parent));
}

LogEditor& EditorOf(const TControl& memo) {
    LogWindow* log = LogWindow::Of(HwndOf(&memo));
    return log ? log->Editor() : DetachedEditor(memo);
}

void SetLogScrollBars(const TControl& memo, bool vertical, bool horizontal) {
    // A memo without its window has no bars to show.
    if (LogWindow* log = LogWindow::Of(HwndOf(&memo))) log->SetScrollBars(vertical, horizontal);
}

}  // namespace gui_detail
