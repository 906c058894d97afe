/*
 * Declares the support window, which ties the launcher's updates and the user's choices to Win32
 * controls. The owner constructs it, registers the class, creates the controls, and frees the
 * drawing objects once the message loop has ended.
 */
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "../launcher.h"
#include "../window_model.h"

namespace zr::launcher::win32 {

// Lies in the range Windows leaves to applications, so it does not collide with system messages.
// The launcher's wake hook posts it.
inline constexpr UINT kUpdateMessage = 0x8001;

// The launcher's only window: code card, status card, Allow/Decline and Close.
class SupportWindow {
public:
  // Keeps a reference, so the launcher must outlive the window.
  SupportWindow(Launcher& launcher, double scale) : launcher_(launcher), scale_(scale) {}

  // Must succeed before createUI, which creates a window of this class.
  bool registerClass(HINSTANCE instance);
  bool createUI(HINSTANCE instance);
  void disposeUI();
  HWND handle() const { return window_; }

private:
  static LRESULT CALLBACK wndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  bool uiMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

  void colors();
  HFONT font(int size, bool bold);
  HWND control(const wchar_t* cls, int id, std::string_view text, int x, int y, int w, int h, HFONT font,
               DWORD style = 0);
  const wchar_t* wide(std::string_view text);
  int n(int v) const { return scaled(scale_, v); }
  // Scales both edges instead of the width, so rectangles that meet in layout units also meet in
  // pixels after rounding.
  RECT scaledRect(int x, int y, int w, int h) const { return RECT{n(x), n(y), n(x + w), n(y + h)}; }
  void rounded(HDC dc, RECT r, COLORREF fill, COLORREF border, int radius) const;
  void line(HDC dc, int x1, int y1, int x2, int y2, COLORREF colour, int width) const;

  void applyUpdate(const Update& update);
  void paintWindow(HWND window);
  void drawButton(const DRAWITEMSTRUCT& item);
  void showCopied();
  void choose(bool allow);
  static void invalidate(HWND control) { InvalidateRect(control, nullptr, TRUE); }

  Launcher& launcher_;
  double scale_;
  WindowModel model_;
  HINSTANCE instance_ = nullptr;
  HWND window_ = nullptr;
  HWND codeBox_ = nullptr, copyButton_ = nullptr, copyFeedback_ = nullptr, stateTitle_ = nullptr, statusBox_ = nullptr,
       denyButton_ = nullptr, allowButton_ = nullptr, stopButton_ = nullptr;
  HICON appIcon_ = nullptr;
  HFONT buttonFont_ = nullptr;
  std::vector<HFONT> fonts_;
  // A label may be in both lists: this one decides the background, mutedLabels_ the text colour.
  std::vector<HWND> cardLabels_;
  std::vector<HWND> mutedLabels_;
  bool copied_ = false;

  struct Colours {
    COLORREF page, card, ink, muted, border, accent, onAccent;
  } c_{};
  HBRUSH pageBrush_ = nullptr;
  HBRUSH cardBrush_ = nullptr;
  COLORREF statusColour_ = 0;
  // The transparent comparison lets wide() search by string_view without building a string.
  std::map<std::string, std::wstring, std::less<>> uiTextBuffers_;
};

}  // namespace zr::launcher::win32
