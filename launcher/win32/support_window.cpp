/*
 * Builds and runs the support window with plain Win32 controls and hand-drawn cards and buttons.
 * Layout is written in unscaled units and turned into pixels by n() and scaledRect(), so the scale
 * must be settled before the first control is made. Messages enter through wndProc and reach
 * handle(), which lets uiMessage() take painting, colours and the copy timer first and keeps
 * closing, commands and launcher updates for itself. State flows one way: an update or a choice
 * goes into the window model, and the controls are then set from its view. Apart from
 * construction, everything here runs on the window's thread.
 */
#include "support_window.h"

#include <commctrl.h>

#include <algorithm>

#include "../support_text.h"
#include "win_system.h"

namespace zr::launcher::win32 {

namespace {

// Ids 1 and 2 equal IDOK and IDCANCEL, the commands dialog handling sends for Enter and Escape.
// The message loop catches both keys beforehand for this reason, so renumbering the buttons also
// touches that code.
constexpr int kClose = 1, kAllow = 2, kDecline = 3, kCopy = 4, kCodeBox = 5;
// WS_CLIPCHILDREN keeps paintWindow from painting over the controls, since it fills the whole
// client area. Without a sizing border or maximize box the user cannot change the size, so the
// layout is computed once.
constexpr DWORD kWindowStyle = WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr UINT_PTR kCopyTimer = 1;

bool highContrast() {
  HIGHCONTRASTW hc{};
  // The call needs the structure's size filled in beforehand.
  hc.cbSize = sizeof hc;
  return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof hc, &hc, 0) && (hc.dwFlags & HCF_HIGHCONTRASTON);
}

bool contains(const std::vector<HWND>& list, HWND h) { return std::find(list.begin(), list.end(), h) != list.end(); }

}  // namespace

// Converts a text once and keeps the result for the life of the window object. Map nodes do not
// move when others are added, so a pointer handed out earlier stays valid. The map grows with each
// distinct text, not with each call.
const wchar_t* SupportWindow::wide(std::string_view text) {
  auto it = uiTextBuffers_.find(text);
  if (it == uiTextBuffers_.end()) it = uiTextBuffers_.emplace(std::string(text), widen(text)).first;
  return it->second.c_str();
}

void SupportWindow::colors() {
  // In high contrast the page and card share one system colour, and ink, muted text and border
  // share another, so only the outline sets a card apart. The values follow the field order of
  // Colours.
  if (highContrast()) {
    c_ = {GetSysColor(COLOR_WINDOW),       GetSysColor(COLOR_WINDOW),     GetSysColor(COLOR_WINDOWTEXT),
          GetSysColor(COLOR_WINDOWTEXT),   GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_HIGHLIGHT),
          GetSysColor(COLOR_HIGHLIGHTTEXT)};
  } else {
    c_ = {RGB(255, 255, 255), RGB(243, 248, 253), RGB(31, 41, 55),   RGB(82, 98, 116),
          RGB(219, 228, 237), RGB(25, 131, 203),  RGB(255, 255, 255)};
  }
  // This runs again on a theme change, so the previous brushes are freed before new ones take
  // their place. On the first run both are null.
  if (pageBrush_) DeleteObject(pageBrush_);
  if (cardBrush_) DeleteObject(cardBrush_);
  pageBrush_ = CreateSolidBrush(c_.page);
  cardBrush_ = CreateSolidBrush(c_.card);
  statusColour_ = c_.accent;
}

HFONT SupportWindow::font(int size, bool bold) {
  // A negative height asks for the size of the characters themselves, without the internal leading
  // a positive cell height includes. The handle is kept in fonts_ so that disposeUI can free it.
  HFONT f = CreateFontW(-n(size), 0, 0, 0, bold ? 600 : 400, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                        CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI");
  fonts_.push_back(f);
  return f;
}

HWND SupportWindow::control(const wchar_t* cls, int id, std::string_view text, int x, int y, int w, int h, HFONT f,
                            DWORD style) {
  const RECT r = scaledRect(x, y, w, h);
  // For a child window the menu argument carries the control id, which comes back in WM_COMMAND
  // and WM_DRAWITEM. Labels use 0, as nothing refers to them by id.
  HWND hwnd =
      CreateWindowExW(0, cls, wide(text), WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                      r.bottom - r.top, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
  SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(f), TRUE);
  return hwnd;
}

bool SupportWindow::registerClass(HINSTANCE instance) {
  // No background brush is set: WM_ERASEBKGND is answered in uiMessage, and paintWindow fills the
  // client area itself.
  WNDCLASSW wc{};
  wc.style = 0;
  wc.lpfnWndProc = wndProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  wc.lpszClassName = wide(kWindowClass);
  return RegisterClassW(&wc) != 0;
}

bool SupportWindow::createUI(HINSTANCE instance) {
  instance_ = instance;
  colors();

  // Gives the outer size whose client area matches the layout at the current scale.
  // AdjustWindowRectEx moves left and top below zero, so only differences between the edges are
  // used.
  auto outer = [&] {
    RECT r = scaledRect(0, 0, kClientWidth, kClientHeight);
    AdjustWindowRectEx(&r, kWindowStyle, FALSE, 0);
    return r;
  };
  RECT size = outer();
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int workW = work.right - work.left;
  const int workH = work.bottom - work.top;
  // What remains of the outer height after the client area is the caption and borders: 560 outside
  // with 520 inside leaves 40. They are passed separately because they do not grow in step with
  // the layout scale.
  const int frame = (size.bottom - size.top) - n(kClientHeight);
  const double fitted = fitWindowScale(scale_, frame, workW, workH);
  if (fitted != scale_) {
    // n() reads scale_, so the outer size has to be measured again, and this must happen before
    // any font or control is created from it.
    scale_ = fitted;
    size = outer();
  }
  const int outerW = size.right - size.left;
  const int outerH = size.bottom - size.top;
  // Centres the window in the work area, which leaves out the taskbar: a width of 600 in an area
  // from 0 to 1920 starts at 660. Adding the area's own left and top matters when the taskbar sits
  // on one of those sides.
  const int left = work.left + (workW - outerW) / 2;
  const int top = work.top + (workH - outerH) / 2;
  // The last argument hands this object to wndProc, which stores it during WM_NCCREATE.
  window_ = CreateWindowExW(0, wide(kWindowClass), wide(kProductTitle), kWindowStyle, left, top, outerW, outerH,
                            nullptr, nullptr, instance, this);
  if (!window_) return false;
  // A shared icon belongs to the system, so disposeUI does not destroy it.
  appIcon_ = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, n(40), n(40), LR_SHARED));

  HFONT normal = font(15, false);
  HFONT small = font(13, false);
  buttonFont_ = font(14, true);
  HFONT title = font(23, true);
  HFONT label = font(15, true);
  HFONT code = font(40, true);
  HFONT state = font(17, true);

  // Creation order is also the Tab order among the controls with WS_TABSTOP: code box, copy,
  // Decline, Allow, Close. Inserting a control elsewhere changes how the keyboard moves through
  // the window.
  control(L"STATIC", 0, kProductTitle, 78, 24, 480, 29, title);
  mutedLabels_.push_back(control(L"STATIC", 0, "Secure, one-time help from Zantor Vuzorudo", 79, 56, 470, 20, small));
  cardLabels_.push_back(control(L"STATIC", 0, "Your support code", 48, 106, 420, 22, label));
  codeBox_ = control(L"EDIT", kCodeBox, ui::kConnecting, 48, 133, 430, 54, code, ES_READONLY | WS_TABSTOP);
  copyButton_ = control(L"BUTTON", kCopy, ui::kCopyCode, 492, 137, 44, 44, buttonFont_, BS_OWNERDRAW | WS_TABSTOP);
  // The hint goes into both lists: one picks the card background, the other the muted text colour.
  HWND hint = control(L"STATIC", 0, "Read this number to your technician.", 48, 193, 410, 19, small);
  cardLabels_.push_back(hint);
  mutedLabels_.push_back(hint);
  copyFeedback_ = control(L"STATIC", 0, "", 484, 187, 68, 20, small);
  cardLabels_.push_back(copyFeedback_);
  mutedLabels_.push_back(copyFeedback_);
  stateTitle_ = control(L"STATIC", 0, ui::kGettingReady, 66, 253, 464, 25, state);
  statusBox_ = control(L"STATIC", 0, ui::kPreparing, 48, 289, 488, 54, normal);
  mutedLabels_.push_back(statusBox_);
  denyButton_ = control(L"BUTTON", kDecline, "Decline", 292, 351, 112, 36, buttonFont_, BS_OWNERDRAW | WS_TABSTOP);
  allowButton_ = control(L"BUTTON", kAllow, "Allow", 416, 351, 120, 36, buttonFont_, BS_OWNERDRAW | WS_TABSTOP);
  mutedLabels_.push_back(control(L"STATIC", 0,
                                 "Only approve support you requested from Zantor Vuzorudo.\r\n"
                                 "Closing this window ends access to your computer.",
                                 24, 418, 536, 34, small));
  mutedLabels_.push_back(control(L"STATIC", 0, "Version " + std::string(kVersion), 24, 480, 240, 21, small));
  stopButton_ =
      control(L"BUTTON", kClose, ui::kCloseCaption, 368, 468, 192, 36, buttonFont_, BS_OWNERDRAW | WS_TABSTOP);
  // Nothing can be copied or decided yet. applyUpdate enables and shows these buttons once the
  // model's view says so.
  EnableWindow(copyButton_, FALSE);
  ShowWindow(denyButton_, SW_HIDE);
  ShowWindow(allowButton_, SW_HIDE);

  // The tooltip class has to be registered before the tooltip window is created. If the library or
  // the function is not found, set-up goes on, since the window also works without a tooltip.
  if (HMODULE comctl = loadSystemLibrary(L"comctl32.dll")) {
    using InitFn = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    auto init = reinterpret_cast<InitFn>(reinterpret_cast<void*>(GetProcAddress(comctl, "InitCommonControlsEx")));
    INITCOMMONCONTROLSEX icc{8, 0xFF};
    if (init) init(&icc);
  }
  HWND tooltip =
      CreateWindowExW(WS_EX_TOPMOST, L"tooltips_class32", nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr, instance, nullptr);
  if (tooltip) {
    TOOLINFOW ti{};
    // The shorter structure size is accepted by older versions of the common controls too, which
    // reject the full size of newer headers.
    ti.cbSize = TTTOOLINFOW_V2_SIZE;
    // uId is read as a window handle, and the tooltip watches that button's mouse messages itself,
    // so the message loop relays nothing to it.
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = window_;
    ti.uId = reinterpret_cast<UINT_PTR>(copyButton_);
    ti.lpszText = const_cast<wchar_t*>(wide(ui::kCopyCode));
    SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  }
  // Starts the focus on the read-only code box, so a stray key press does not land on a button.
  SetFocus(codeBox_);
  return true;
}

void SupportWindow::disposeUI() {
  // Call this after the window is gone: the controls and drawButton use these fonts, buttonFont_
  // among them. Clearing the list and the brush handles makes a second call do nothing.
  for (HFONT f : fonts_) DeleteObject(f);
  fonts_.clear();
  if (pageBrush_) DeleteObject(pageBrush_);
  if (cardBrush_) DeleteObject(cardBrush_);
  pageBrush_ = cardBrush_ = nullptr;
}

LRESULT CALLBACK SupportWindow::wndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Stores the object pointer passed to CreateWindowExW, so that later messages find their window
  // object.
  if (message == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<SupportWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Windows sends some messages, WM_GETMINMAXINFO for one, before WM_NCCREATE, when no pointer is
  // stored yet.
  if (!self) return DefWindowProcW(window, message, wParam, lParam);
  return self->handle(window, message, wParam, lParam);
}

LRESULT SupportWindow::handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (uiMessage(window, message, wParam, lParam, result)) return result;
  switch (message) {
    // Closing only asks the launcher to quit. The default handling, which would destroy the window
    // at once, is skipped; the window goes when DestroyWindow is called through the hook set at
    // start-up, and WM_DESTROY then ends the message loop.
    case WM_CLOSE:
      launcher_.quit();
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kClose:
          launcher_.quit();
          break;
        case kAllow:
        case kDecline:
          choose(LOWORD(wParam) == kAllow);
          break;
        case kCopy:
          // 0 to -1 selects the whole text, which WM_COPY needs because it copies only the
          // selection.
          SendMessageW(codeBox_, EM_SETSEL, 0, -1);
          SendMessageW(codeBox_, WM_COPY, 0, 0);
          showCopied();
          break;
        default:
          break;
      }
      return 0;
    // Takes updates until none is left, so it does not matter if several were queued behind one
    // message. A further wake-up then finds nothing and does no harm.
    case kUpdateMessage:
      while (auto u = launcher_.takeUpdate()) applyUpdate(*u);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// Returns true when the message is settled and result holds the answer; false passes it on to
// handle().
bool SupportWindow::uiMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (message) {
    case WM_PAINT:
      paintWindow(window);
      result = 0;
      return true;
    case WM_ERASEBKGND:
      result = 1;  // painting covers the whole client area
      return true;
    case WM_DRAWITEM:
      drawButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      result = 1;
      return true;
    case WM_CTLCOLORSTATIC:
    // A read-only edit box asks for its colours with the static message, so both go through the
    // same code. The returned brush stays owned by this class and must match the text background,
    // or the letters would stand on patches of another colour.
    case WM_CTLCOLOREDIT: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      HWND ctl = reinterpret_cast<HWND>(lParam);
      const bool card = ctl == codeBox_ || contains(cardLabels_, ctl);
      SetTextColor(dc, contains(mutedLabels_, ctl) ? c_.muted : c_.ink);
      SetBkColor(dc, card ? c_.card : c_.page);
      result = reinterpret_cast<LRESULT>(card ? cardBrush_ : pageBrush_);
      return true;
    }
    case WM_TIMER:
      // Windows timers repeat, so the timer is killed on its first tick. Ticks with another id go
      // on to the default handling.
      if (wParam != kCopyTimer) return false;
      KillTimer(window, kCopyTimer);
      copied_ = false;
      SetWindowTextW(copyFeedback_, L"");
      invalidate(copyButton_);
      result = 0;
      return true;
    case WM_SETTINGCHANGE:
    case WM_SYSCOLORCHANGE:
      colors();
      // The children take their colours from this window's brushes, so they have to be redrawn
      // along with it. Returning false still lets the system's default handling see the change.
      RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
      return false;
    default:
      return false;
  }
}

void SupportWindow::choose(bool allow) {
  auto decision = model_.choice(allow);
  // If the model has no decision to give or the launcher does not take it, nothing changes and the
  // buttons stay usable. Only an accepted decision moves the model on, and this must come before
  // its status text is read below.
  if (!decision || !launcher_.offerDecision(*decision)) return;
  model_.choiceSent();
  // A disabled button loses the keyboard focus; hand it to the code box instead of to nobody.
  if (HWND focused = GetFocus(); focused == allowButton_ || focused == denyButton_) SetFocus(codeBox_);
  EnableWindow(allowButton_, FALSE);
  EnableWindow(denyButton_, FALSE);
  SetWindowTextW(statusBox_, wide(model_.view().status));
}

void SupportWindow::applyUpdate(const Update& update) {
  // The model goes first, because everything below is read from its view and not from the update
  // itself.
  model_.applyUpdate(update);
  const ViewState& v = model_.view();
  // An update without a code leaves the code box as it is.
  if (!update.code.empty()) {
    wchar_t shown[33] = {};
    // The limit counts the terminating zero, so up to 31 characters are compared; a code shown as
    // 1658-9894 needs 9.
    GetWindowTextW(codeBox_, shown, 32);
    // A repeated code leaves the text, and any selection in it, alone.
    if (std::wstring(shown) != widen(v.codeText)) SetWindowTextW(codeBox_, wide(v.codeText));
  }
  EnableWindow(copyButton_, v.copyEnabled);
  statusColour_ = c_.accent;
  SetWindowTextW(stateTitle_, wide(v.stateTitle));
  SetWindowTextW(statusBox_, wide(v.status));
  ShowWindow(denyButton_, v.choiceVisible ? SW_SHOW : SW_HIDE);
  ShowWindow(allowButton_, v.choiceVisible ? SW_SHOW : SW_HIDE);
  // Undoes the disabling done in choose(), so that the next request finds both buttons ready.
  // While hidden they cannot be clicked anyway.
  EnableWindow(denyButton_, TRUE);
  EnableWindow(allowButton_, TRUE);
  SetWindowTextW(stopButton_, wide(v.closeCaption));
  // The caption is drawn by drawButton from the window text, so the button has to be painted again
  // after a change.
  invalidate(stopButton_);
}

// The rectangle is in pixels, while the radius is in layout units. RoundRect takes the full width
// and height of the corner ellipse, so 16 gives a curve of 8 units, and 9 on a square of 9 gives a
// full circle, as for the status dot.
void SupportWindow::rounded(HDC dc, RECT r, COLORREF fill, COLORREF border, int radius) const {
  HBRUSH brush = CreateSolidBrush(fill);
  HPEN pen = CreatePen(PS_SOLID, n(1), border);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  RoundRect(dc, r.left, r.top, r.right, r.bottom, n(radius), n(radius));
  // GDI does not delete an object that is still selected, so the old ones go back in first.
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(brush);
  DeleteObject(pen);
}

// Takes layout units throughout, unlike rounded(), whose rectangle is already scaled.
void SupportWindow::line(HDC dc, int x1, int y1, int x2, int y2, COLORREF colour, int width) const {
  HPEN pen = CreatePen(PS_SOLID, n(width), colour);
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, n(x1), n(y1), nullptr);
  LineTo(dc, n(x2), n(y2));
  SelectObject(dc, old);
  DeleteObject(pen);
}

void SupportWindow::paintWindow(HWND window) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  RECT client;
  GetClientRect(window, &client);
  // The background goes down first and covers everything, as erasing is switched off; the cards,
  // icon, dot and rule follow on top of it.
  FillRect(dc, &client, pageBrush_);
  // These rectangles frame the controls placed in createUI and must move with them. The first card
  // spans 90 to 220 and holds the code box at 133 to 187; the second spans 236 to 404 and holds
  // the buttons at 351 to 387.
  rounded(dc, scaledRect(24, 90, 536, 130), c_.card, c_.border, 16);
  rounded(dc, scaledRect(24, 236, 536, 168), c_.page, c_.border, 16);
  if (appIcon_) DrawIconEx(dc, n(24), n(25), appIcon_, n(40), n(40), 0, nullptr, DI_NORMAL);
  rounded(dc, scaledRect(47, 262, 9, 9), statusColour_, statusColour_, 9);
  line(dc, 24, 456, 560, 456, c_.border, 1);
  EndPaint(window, &ps);
}

void SupportWindow::drawButton(const DRAWITEMSTRUCT& item) {
  if (item.CtlType != ODT_BUTTON) return;
  HDC dc = item.hDC;
  const int saved = SaveDC(dc);
  const int id = static_cast<int>(item.CtlID);
  COLORREF fill = c_.page, border = c_.border, ink = c_.ink;
  // Colours are chosen in layers, the later ones winning: the button's role, then pressed, then
  // disabled. A disabled Allow thus loses its accent fill and gets the page colour with muted
  // text.
  if (id == kAllow) {
    fill = border = c_.accent;
    ink = c_.onAccent;
  } else if (id == kCopy) {
    fill = border = c_.card;
    ink = c_.accent;
  }
  if (item.itemState & ODS_SELECTED) {
    fill = border = c_.accent;
    ink = c_.onAccent;
  }
  if (item.itemState & ODS_DISABLED) {
    fill = c_.page;
    border = c_.border;
    ink = c_.muted;
  }
  // The rounded shape leaves the corners open, so they are first filled with whatever lies behind
  // the button: the card for copy, the page for the others.
  FillRect(dc, &item.rcItem, id == kCopy ? cardBrush_ : pageBrush_);
  RECT shape = item.rcItem;
  shape.right -= 1;
  shape.bottom -= 1;
  // Coordinates here are the button's own; `rounded` takes pixels.
  HBRUSH brush = CreateSolidBrush(fill);
  HPEN pen = CreatePen(PS_SOLID, n(1), border);
  HGDIOBJ ob = SelectObject(dc, brush);
  HGDIOBJ op = SelectObject(dc, pen);
  RoundRect(dc, shape.left, shape.top, shape.right, shape.bottom, n(10), n(10));
  SelectObject(dc, ob);
  SelectObject(dc, op);
  DeleteObject(brush);
  DeleteObject(pen);

  if (id == kCopy) {
    if (copied_) {
      // Two strokes form the tick, meeting at 19,29 inside the button of 44 by 44 units.
      line(dc, 12, 22, 19, 29, ink, 2);
      line(dc, 19, 29, 33, 14, ink, 2);
    } else {
      // Two sheets, the second 5 units right and down. Its fill hides the part of the first that
      // lies beneath, so the order matters.
      rounded(dc, scaledRect(12, 10, 16, 19), fill, ink, 3);
      rounded(dc, scaledRect(17, 15, 16, 19), fill, ink, 3);
    }
  } else {
    wchar_t caption[129] = {};
    GetWindowTextW(item.hwndItem, caption, 128);
    SelectObject(dc, buttonFont_);
    SetTextColor(dc, ink);
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, caption, -1, &shape, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  if ((item.itemState & ODS_FOCUS) && !(item.itemState & ODS_NOFOCUSRECT)) {
    RECT focus = shape;
    InflateRect(&focus, -n(4), -n(4));
    DrawFocusRect(dc, &focus);
  }
  // Undoes the font, text colour and background mode set above, so the caller gets its device
  // context back as it was.
  RestoreDC(dc, saved);
}

void SupportWindow::showCopied() {
  copied_ = true;
  SetWindowTextW(copyFeedback_, wide(ui::kCopied));
  invalidate(copyButton_);
  // Setting a timer under the same id restarts it. A second click after 1500 ms keeps the message
  // until 3700 ms after the first, not 2200.
  SetTimer(window_, kCopyTimer, 2200, nullptr);
}

}  // namespace zr::launcher::win32
