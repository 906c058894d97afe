/*
 * Simulates the displays of remote peers: it draws desktops, cameras and cursors and delivers them
 * to the sessions watching. One thread in run() ticks each session that is not held, and
 * tickSession either draws straight into a registered texture or fills a frame that waits until
 * next() takes it. Input, quality and privacy calls only change session state, which controlFor
 * gathers for the next picture. mutex_ guards that state, and the thread holds it while drawing;
 * helpers such as screenOf and background rely on their caller holding it. Events and frame
 * notices leave through post().
 */
#include "sim_display.h"

#include "state.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace cvx::core {

namespace {

// Alpha defaults to opaque, so the colours written with three values below cover what is under
// them.
struct Rgba {
  uint8_t r, g, b, a = 255;
};

// Textures take B, G, R, A; frames R, G, B, A. Set for the picture being drawn on this thread.
thread_local bool tBgra = false;

// Clips to the picture first, so callers may pass rectangles partly or wholly outside: x0 = -5
// with rw = 10 fills columns 0 to 4. Pixels are overwritten, never blended, alpha included.
void fillRect(uint8_t* px, int w, int h, int x0, int y0, int rw, int rh, Rgba c) {
  const int x1 = std::clamp(x0 + rw, 0, w), y1 = std::clamp(y0 + rh, 0, h);
  x0 = std::clamp(x0, 0, w);
  y0 = std::clamp(y0, 0, h);
  if (x0 >= x1 || y0 >= y1) return;
  const uint8_t first = tBgra ? c.b : c.r, third = tBgra ? c.r : c.b;
  // Packed so that the first channel lands at the lowest address on a little-endian machine.
  const uint32_t v = uint32_t(first) | uint32_t(c.g) << 8 | uint32_t(third) << 16 | uint32_t(c.a) << 24;
  for (int y = y0; y < y1; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(px + (size_t(y) * w + x0) * 4);
    std::fill(row, row + (x1 - x0), v);
  }
}

// 5 x 7 glyphs of the clock: digits, ':' and '.'.
constexpr uint8_t kGlyphs[12][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}};

// Letters (capitals only) and a few signs for typed text.
constexpr uint8_t kLetters[26][7] = {
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E},
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}, {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C},
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}, {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10},
    {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}, {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},
    {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C},
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}, {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F},
    {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}, {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11},
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10},
    {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}, {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11},
    {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}, {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04},
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}, {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11},
    {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}};
constexpr uint8_t kBox[7] = {0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F};

// A glyph is seven rows from the top, with 0x10 as the leftmost of five columns. Small letters
// share the capitals' shapes, and a character without a glyph gets the box.
const uint8_t* glyphOf(unsigned char ch) {
  static constexpr uint8_t kExclam[7] = {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04};
  static constexpr uint8_t kQuestion[7] = {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04};
  static constexpr uint8_t kComma[7] = {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08};
  static constexpr uint8_t kMinus[7] = {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00};
  static constexpr uint8_t kPlus[7] = {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00};
  static constexpr uint8_t kSlash[7] = {0x01, 0x02, 0x02, 0x04, 0x08, 0x08, 0x10};
  static constexpr uint8_t kSpace[7] = {0, 0, 0, 0, 0, 0, 0};
  if (ch >= '0' && ch <= '9') return kGlyphs[ch - '0'];
  if (ch >= 'a' && ch <= 'z') return kLetters[ch - 'a'];
  if (ch >= 'A' && ch <= 'Z') return kLetters[ch - 'A'];
  switch (ch) {
    case ':': return kGlyphs[10];
    case '.': return kGlyphs[11];
    case '!': return kExclam;
    case '?': return kQuestion;
    case ',': return kComma;
    case '-': return kMinus;
    case '+': return kPlus;
    case '/': return kSlash;
    case ' ': return kSpace;
    default: return kBox;
  }
}

// Each character takes 6 * scale pixels, five for the glyph and one as a gap. Callers count on
// this when they place text: at scale 2 a character is 12 wide. Text beyond an edge is clipped by
// fillRect.
void drawText(uint8_t* px, int w, int h, int x, int y, int scale, const std::string& text, Rgba c) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    if ((ch & 0xC0) == 0x80) continue;  // the rest of a character beyond ASCII shows as one box
    const uint8_t* g = glyphOf(ch);
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col)
        if (g[row] & (0x10 >> col)) fillRect(px, w, h, x + col * scale, y + row * scale, scale, scale, c);
    x += 6 * scale;
  }
}

// Lines of "text" in a window: bars of varying length.
void drawTextLines(uint8_t* px, int w, int h, int x, int y, int width, int height, uint32_t seed) {
  // A bar is drawn only while it fits: with a height of 60, lines start at 0, 18 and 36, and the
  // next would need 64.
  for (int line = 0; y + line * 18 + 10 < y + height; ++line) {
    // A small generator instead of a random source: the same seed gives the same bars, so a
    // background drawn again looks identical. Lengths run from 35 to 94 percent of the width.
    seed = seed * 1103515245u + 12345u;
    const int len = int((0.35 + (seed >> 16) % 60 / 100.0) * width);
    fillRect(px, w, h, x, y + line * 18, len, 9, {70, 74, 82});
  }
}

// The arrow of the pointer as drawn into the picture.
void drawArrow(uint8_t* px, int w, int h, int x, int y, bool pressed = false) {
  const Rgba inside = pressed ? Rgba{230, 40, 40} : Rgba{255, 255, 255};
  for (int row = 0; row < 19; ++row) {
    // The rows widen from 1 to 12 pixels, then narrow from 12 down to 6 at row 18. Each is drawn
    // black first and filled one pixel further in, which leaves the outline.
    const int span = row < 12 ? row + 1 : 12 - (row - 12);
    fillRect(px, w, h, x, y + row, std::max(span, 1), 1, {0, 0, 0});
    if (span > 2) fillRect(px, w, h, x + 1, y + row, span - 2, 1, inside);
  }
}

// Each block of the picture takes the colour of its top-left pixel: a coarse picture.
void pixelate(uint8_t* px, int w, int h, int block) {
  // Works in place because a block's colour is read before that block is written and blocks do not
  // overlap. Blocks at the right and bottom edge are cut to the picture. `block` must be positive,
  // or the loops would not advance.
  for (int y = 0; y < h; y += block)
    for (int x = 0; x < w; x += block) {
      uint32_t v;
      std::memcpy(&v, px + (size_t(y) * w + x) * 4, 4);
      const int bw = std::min(block, w - x), bh = std::min(block, h - y);
      for (int yy = 0; yy < bh; ++yy) {
        auto* row = reinterpret_cast<uint32_t*>(px + (size_t(y + yy) * w + x) * 4);
        for (int xx = 0; xx < bw; ++xx) std::memcpy(row + xx, &v, 4);
      }
    }
}

// The width is counted in bytes, so this suits ASCII texts. A text wider than the picture starts
// left of it and loses both ends.
void drawCentred(uint8_t* px, int w, int h, int y, int scale, const std::string& text, Rgba c) {
  drawText(px, w, h, (w - int(text.size()) * 6 * scale) / 2, y, scale, text, c);
}

// The peer's lock screen, or its secure attention screen, over the whole display.
void drawPeerScreen(uint8_t* px, int w, int h, int index, int64_t nowMs, const std::string& screen) {
  // The time shown is UTC, so it does not depend on the machine's time zone; gmtime_r fills a
  // local struct and shares nothing with other threads.
  const std::time_t secs = nowMs / 1000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02d:%02d", tm.tm_hour, tm.tm_min);
  if (screen == "locked") {
    fillRect(px, w, h, 0, 0, w, h, {18, 30, 58});
    // Only the first display carries the texts; the others show the plain colour.
    if (index != 0) return;
    // Sizes follow the width: 1920 pixels give scale 4, so the clock is drawn at 12. Below 800
    // pixels the scale stays at 1.
    const int scale = std::max(1, w / 400);
    drawCentred(px, w, h, h / 3, scale * 3, clock, {240, 240, 240});
    drawCentred(px, w, h, h / 3 + scale * 30, scale * 2, "LOCKED", {240, 240, 240});
    drawCentred(px, w, h, h / 3 + scale * 50, scale, "TYPE THE PASSWORD TO SIGN IN", {170, 180, 200});
    return;
  }
  // "sas": the options that Ctrl+Alt+Del brings up.
  fillRect(px, w, h, 0, 0, w, h, {10, 40, 90});
  if (index != 0) return;
  const int scale = std::max(1, w / 400);
  drawCentred(px, w, h, h / 4, scale * 2, "CTRL+ALT+DEL", {255, 255, 255});
  int y = h / 4 + scale * 30;
  for (const char* line : {"LOCK", "SWITCH USER", "SIGN OUT", "CHANGE A PASSWORD", "TASK MANAGER"}) {
    drawCentred(px, w, h, y, scale, line, {210, 220, 240});
    y += scale * 14;
  }
}

// The frame number after the time keeps two pictures of the same millisecond distinguishable.
std::string clockText(int64_t nowMs, uint64_t frame) {
  const std::time_t secs = nowMs / 1000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, int(nowMs % 1000));
  return std::string(buf) + " " + std::to_string(frame);
}

// Calls `pixel` once for each point, row by row. Cursor images are stored as R, G, B, A whatever
// order the frames use, so tBgra plays no part.
SimCursorShape makeShape(std::string id, int w, int h, int hx, int hy, const std::function<Rgba(int, int)>& pixel) {
  SimCursorShape s{std::move(id), hx, hy, w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Rgba c = pixel(x, y);
      uint8_t* p = &s.colors[(size_t(y) * w + x) * 4];
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    }
  return s;
}

// The first value tells the receiver what an item is: 0 an event as JSON text, 1 a frame that
// waits, 2 a change of texture kind, 3 a cursor image.
Value cursorItem(const SimCursorShape& s) {
  return Value(ValueList{Value(int64_t{3}), Value(s.id), Value(int64_t{s.hotx}), Value(int64_t{s.hoty}),
                         Value(int64_t{s.width}), Value(int64_t{s.height}), Value(ByteList(s.colors))});
}

// Invalid UTF-8 is replaced during the dump; the default handling would throw, and on the drawing
// thread nothing here would catch it.
Value eventItem(const Json& event) {
  return Value(ValueList{Value(int64_t{0}), Value(event.dump(-1, ' ', false, Json::error_handler_t::replace))});
}

constexpr int kCursorEveryTicks = 60;   // about 2 s
constexpr int kPositionEveryTicks = 3;  // about 100 ms
constexpr const char* kStreamOps[] = {"session_start", "session_start_with_displays"};

}  // namespace

// The result is JSON text, which the event carries as a string inside its own JSON.
std::string displaysText(const std::vector<DisplayRect>& displays) {
  Json list = Json::array();
  for (const auto& d : displays)
    list.push_back({{"x", d.x}, {"y", d.y}, {"width", d.width}, {"height", d.height}, {"cursor_embedded", 0}});
  return list.dump();
}

// Draws what stays the same from frame to frame, so that it can be cached and copied under the
// moving parts. Positions are shares of the size, and `index` shifts colours and text bars so that
// displays can be told apart.
std::vector<uint8_t> renderBackground(int w, int h, int index, bool bgra) {
  tBgra = bgra;
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    // The guard avoids a division by zero for a picture one row high.
    const double t = h > 1 ? double(y) / (h - 1) : 0;
    const Rgba c{uint8_t(20 + 30 * t + 40 * (index % 3)), uint8_t(90 + 60 * t), uint8_t(150 - 50 * t + 20 * index),
                 255};
    fillRect(px.data(), w, h, 0, y, w, 1, c);
  }
  // Two windows with text, a taskbar.
  const int ax = w * 8 / 100, ay = h * 10 / 100, aw = w * 45 / 100, ah = h * 50 / 100;
  fillRect(px.data(), w, h, ax, ay, aw, ah, {236, 238, 242});
  fillRect(px.data(), w, h, ax, ay, aw, 28, {40, 96, 200});
  drawTextLines(px.data(), w, h, ax + 16, ay + 44, aw - 32, ah - 60, 7u + index);
  const int bx = w * 50 / 100, by = h * 35 / 100, bw = w * 40 / 100, bh = h * 45 / 100;
  fillRect(px.data(), w, h, bx, by, bw, bh, {250, 250, 250});
  fillRect(px.data(), w, h, bx, by, bw, 28, {60, 60, 66});
  drawTextLines(px.data(), w, h, bx + 16, by + 120, bw - 32, bh - 136, 99u + index);
  fillRect(px.data(), w, h, 0, h - 40, w, 40, {24, 26, 30});
  fillRect(px.data(), w, h, 8, h - 32, 24, 24, {60, 140, 255});
  return px;
}

// Depends on the size and the tick alone, so the drawn arrow and the reported position agree when
// both use the same frame count. Tick 0 is the centre; at 1920 x 1080 x stays within 320 to 1600
// and y within 180 to 900.
std::pair<int, int> simPointer(int w, int h, uint64_t tick) {
  const double t = double(tick) / 30.0;
  return {int(w / 2 + (w / 3) * std::sin(t * 0.7)), int(h / 2 + (h / 3) * std::sin(t * 1.1))};
}

// Repeats the first window's geometry from renderBackground, so the two must change together. For
// 1920 x 1080 the window starts at 153, 108 and is 864 wide, which gives a box at 165, 144 of 840
// x 72.
SimTextBox simTextBox(int w, int h) {
  const int ax = w * 8 / 100, ay = h * 10 / 100, aw = w * 45 / 100;
  return {ax + 12, ay + 36, aw - 24, 3 * 20 + 12};
}

// Paints in layers, and the order matters: typed text is part of the desktop and gets pixelated, a
// peer screen then covers it all, and label, banner and pointer come last so that they stay sharp.
// A given `background` must have exactly this size and channel order. Without `control` the
// picture shows the simulated pointer and nothing of the session's input.
void renderDesktop(uint8_t* px, int w, int h, int index, uint64_t frame, int64_t nowMs, const uint8_t* background,
                   bool bgra, const SimControl* control) {
  if (background)
    std::memcpy(px, background, size_t(w) * h * 4);
  else {
    auto bg = renderBackground(w, h, index, bgra);
    std::memcpy(px, bg.data(), bg.size());
  }
  // Set here too, because with a given background renderBackground did not run for this picture.
  tBgra = bgra;
  const std::string clock = clockText(nowMs, frame);
  drawText(px, w, h, w - int(clock.size()) * 12 - 12, h - 28, 2, clock, {240, 240, 240});
  // A large clock and a progress bar in the second window change every frame.
  const int bx = w * 50 / 100, by = h * 35 / 100, bw = w * 40 / 100;
  drawText(px, w, h, bx + 16, by + 44, 4, clock, {20, 20, 20});
  fillRect(px, w, h, bx + 16, by + 84, bw - 32, 12, {210, 214, 220});
  // Full at frame 119 and empty again at 120.
  fillRect(px, w, h, bx + 16, by + 84, int((bw - 32) * double(frame % 120) / 119), 12, {40, 180, 90});
  if (control && index == 0 && !control->text.empty()) {
    // The typed text in a box of the first window: its last three lines, as many characters as fit.
    const SimTextBox box = simTextBox(w, h);
    fillRect(px, w, h, box.x, box.y, box.width, box.height, {255, 255, 224});
    // Starts with one empty line, so back() is valid from the first character. A final newline
    // leaves an empty last line, and the text scrolls up at once.
    std::vector<std::string> lines{std::string()};
    for (char ch : control->text) {
      if (ch == '\n')
        lines.emplace_back();
      else
        lines.back() += ch;
    }
    const size_t first = lines.size() > 3 ? lines.size() - 3 : 0;
    // At scale 2 a character takes 12 pixels: a box 840 wide fits (840 - 12) / 12 = 69. A longer
    // line keeps its end, where typing goes on.
    const size_t fit = size_t(std::max(1, (box.width - 12) / 12));
    for (size_t i = first; i < lines.size(); ++i) {
      std::string line = lines[i].size() > fit ? lines[i].substr(lines[i].size() - fit) : lines[i];
      drawText(px, w, h, box.x + 6, box.y + 6 + int(i - first) * 20, 2, line, {20, 20, 120});
    }
  }
  if (control && control->blockSize > 1) pixelate(px, w, h, control->blockSize);
  if (control && !control->screen.empty()) drawPeerScreen(px, w, h, index, nowMs, control->screen);
  if (control && !control->qualityLabel.empty()) {
    fillRect(px, w, h, 8, h - 40, int(control->qualityLabel.size()) * 12 + 16, 32, {0, 0, 0, 255});
    drawText(px, w, h, 16, h - 33, 2, control->qualityLabel, {255, 220, 90});
  }
  if (control && control->privacy) {
    // What the peer's own user sees is blank; the controller keeps the desktop under a banner.
    const int scale = std::max(2, w / 640);
    fillRect(px, w, h, 0, 0, w, scale * 14, {20, 20, 20});
    drawCentred(px, w, h, scale * 3, scale, "PRIVACY MODE ON - PEER SCREEN IS BLANK", {255, 255, 255});
  }
  if (control) {
    // controlFor has already made the point relative to this display; without one, the pointer is
    // on another display.
    if (control->pointer) drawArrow(px, w, h, control->pointer->first, control->pointer->second, control->pressed);
  } else if (index == 0) {
    auto [x, y] = simPointer(w, h, frame);
    drawArrow(px, w, h, x, y);
  }
}

namespace {
// A peer's camera colours, from its id.
uint32_t lookOf(const std::string& peerId) {
  // Unsigned arithmetic wraps without harm, and the same id gives the same look in each run. The
  // result is below 1000.
  uint32_t v = 0;
  for (char c : peerId) v = v * 31 + uint8_t(c);
  return v % 1000;
}
}  // namespace

// Movement follows the wall clock rather than `frame`, so the person moves at the same pace at any
// frame rate. `frame` shows only in the clock text.
void renderCamera(uint8_t* px, int w, int h, int index, uint64_t frame, int64_t nowMs, bool bgra, uint32_t look) {
  tBgra = bgra;
  // A warm wall over a darker desk, each camera in a hue of its own.
  const int hue = int((uint32_t(index) * 37 + look) % 60);
  const int desk = h * 3 / 4;
  for (int y = 0; y < h; ++y) {
    // Grows from 0 at the top to just under 40 above the desk, so the subtractions below cannot go
    // under zero.
    const int shade = y < desk ? 40 * y / std::max(1, desk) : 0;
    const Rgba c = y < desk ? Rgba{uint8_t(200 - shade), uint8_t(170 - shade + hue / 2), uint8_t(130 - shade + hue)}
                            : Rgba{90, 62, 40};
    fillRect(px, w, h, 0, y, w, 1, c);
  }
  // A window on the wall whose light breathes slowly.
  const int light = int(30 * (1 + std::sin(double(nowMs) / 4000.0)));
  fillRect(px, w, h, w / 12, h / 10, w / 5, h / 3, {uint8_t(150 + light), uint8_t(190 + light / 2), 235});
  // The person sways side to side and nods.
  const double t = double(nowMs) / 1000.0;
  const int cx = w / 2 + int(w / 10 * std::sin(t * 0.9 + index));
  // At least 8, which keeps the derived radii above zero; disc divides by the square of ry.
  const int r = std::max(8, h / 9);
  const int cy = h / 2 - r / 2 + int(r / 6 * std::sin(t * 2.1));
  // Fills an ellipse row by row: each row's half width comes from the ellipse equation. At dy = 0
  // it is rx, at the top and bottom it is 0 and one pixel remains.
  auto disc = [&](int x0, int y0, int rx, int ry, Rgba c) {
    for (int dy = -ry; dy <= ry; ++dy) {
      const double f = 1.0 - double(dy * dy) / double(ry * ry);
      const int half = int(rx * std::sqrt(std::max(0.0, f)));
      fillRect(px, w, h, x0 - half, y0 + dy, 2 * half + 1, 1, c);
    }
  };
  const Rgba shirts[] = {{40, 70, 120}, {120, 40, 50}, {40, 110, 60}, {90, 60, 120}};
  // Drawn from back to front: the head covers the shoulders and the hair covers the head.
  disc(cx, desk, r * 2, r + r / 2, shirts[look % 4]);  // shoulders
  disc(cx, cy, r, r + r / 5, {225, 185, 150});       // head
  disc(cx, cy - r, r, r / 3, {60, 40, 25});          // hair
  fillRect(px, w, h, cx - r / 3, cy - r / 6, r / 6, r / 6, {30, 30, 30});
  fillRect(px, w, h, cx + r / 6, cy - r / 6, r / 6, r / 6, {30, 30, 30});
  fillRect(px, w, h, cx - r / 4, cy + r / 2, r / 2, std::max(1, r / 12), {150, 60, 60});
  // What a camera view shows over its picture.
  const int scale = std::max(2, w / 480);
  drawText(px, w, h, 16, 16, scale, "CAM " + std::to_string(index + 1), {255, 255, 255});
  // The red mark blinks: half a second on, half a second off.
  if ((nowMs / 500) % 2 == 0) fillRect(px, w, h, w - 16 - 6 * scale, 16, 6 * scale, 6 * scale, {230, 30, 30});
  const std::string clock = clockText(nowMs, frame);
  drawText(px, w, h, 16, h - 16 - 7 * scale, scale, clock, {255, 255, 255});
}

// Built on the first call, which C++ makes thread-safe, and not changed afterwards, so readers
// need no lock. The order is the one in which tickSession goes through the shapes.
const std::vector<SimCursorShape>& simCursorShapes() {
  // Never destroyed: the drawing thread may still read it while the process ends.
  static const std::vector<SimCursorShape>& shapes = *new std::vector<SimCursorShape>([] {
    std::vector<SimCursorShape> out;
    out.push_back(makeShape("1", 32, 32, 1, 1, [](int x, int y) -> Rgba {
      if (y < 20 && x <= y && x < 14) return x == 0 || x == y ? Rgba{0, 0, 0} : Rgba{255, 255, 255};
      return {0, 0, 0, 0};
    }));
    out.push_back(makeShape("2", 16, 24, 8, 12, [](int x, int y) -> Rgba {
      if (x == 7 || x == 8 || ((y < 2 || y > 21) && x > 3 && x < 12)) return {0, 0, 0};
      return {0, 0, 0, 0};
    }));
    // An id beyond 64 bits: ids are texts and never numbers.
    out.push_back(makeShape("18446744073709551617", 32, 32, 16, 16, [](int x, int y) -> Rgba {
      const int dx = x - 16, dy = y - 16;
      return dx * dx + dy * dy < 144 ? Rgba{30, 170, 80, 220} : Rgba{0, 0, 0, 0};
    }));
    // Wider than a native cursor may be.
    out.push_back(makeShape("4", 600, 20, 300, 10, [](int x, int y) -> Rgba {
      return {uint8_t(x * 255 / 599), 40, uint8_t(255 - x * 255 / 599), uint8_t(y == 0 || y == 19 ? 255 : 160)};
    }));
    return out;
  }());
  return shapes;
}

SimDisplays& SimDisplays::instance() {
  static SimDisplays displays;
  return displays;
}

// Asks for the core first, so that a core built on first use is complete before this object and
// outlives it; the drawing thread posts to it until stopThread has joined.
SimDisplays::SimDisplays() { Core::instance(); }

SimDisplays::~SimDisplays() { stopThread(); }

// The flag is set under the lock so that run() cannot miss it between testing its condition and
// going to sleep. The lock is released before the join, because the thread needs it to wake up and
// leave its loop.
void SimDisplays::stopThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool SimDisplays::hasPeerDisplays(const std::string& peerId) {
  std::lock_guard lock(mutex_);
  return peerDisplays_.count(peerId) > 0;
}

// Takes effect for sessions opened later without displays of their own; those already open keep
// their list.
void SimDisplays::setPeerDisplays(const std::string& peerId, std::vector<DisplayRect> displays) {
  std::lock_guard lock(mutex_);
  peerDisplays_[peerId] = std::move(displays);
}

std::vector<DisplayRect> SimDisplays::peerDisplays(const std::string& peerId) {
  std::lock_guard lock(mutex_);
  auto it = peerDisplays_.find(peerId);
  if (it != peerDisplays_.end()) return it->second;
  // A peer nobody described has one full HD display.
  return {DisplayRect{0, 0, 1920, 1080}};
}

std::vector<DisplayRect> displayRects(const Json& displays) {
  std::vector<DisplayRect> out;
  if (!displays.is_array()) return out;
  for (const auto& d : displays) {
    if (!d.is_object()) continue;
    // A missing or non-numeric member counts as 0, and fractions are cut off.
    auto num = [&](const char* k) { return d.contains(k) && d[k].is_number() ? int(d[k].get<double>()) : 0; };
    out.push_back({num("x"), num("y"), num("width"), num("height")});
  }
  return out;
}

// Opening an id again starts it afresh. The first call starts the drawing thread, which then runs
// until stopThread. A held session exists but is not drawn until release().
void SimDisplays::open(const std::string& sessionId, const std::string& peerId,
                       std::optional<std::vector<DisplayRect>> displays, bool held, bool camera) {
  // Before the lock is taken, because peerDisplays takes mutex_ itself.
  auto rects = displays ? *displays : peerDisplays(peerId);
  std::lock_guard lock(mutex_);
  Session& s = sessions_[sessionId];
  // A reader may still hold the pointer that frame() gave for a waiting frame. Moving a
  // FrameMemory keeps its address, so such frames are parked in `retired` instead of being freed
  // with the old displays.
  std::vector<FrameMemory> retired = std::move(s.retired);
  for (auto& d : s.displays)
    if (d.waits) retired.push_back(std::move(d.waiting));
  s = Session{};
  s.retired = std::move(retired);
  s.peerId = peerId;
  s.held = held;
  s.camera = camera;
  for (const auto& r : rects) {
    Display d;
    d.rect = r;
    s.displays.push_back(std::move(d));
  }
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  cv_.notify_all();
}

void SimDisplays::release(const std::string& sessionId) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(sessionId);
  if (it != sessions_.end()) it->second.held = false;
}

// Existing displays keep their frame counts and textures. A move applies at once, but a new size
// is left pending, since a waiting frame still has the old one.
void SimDisplays::setDisplays(const std::string& sessionId, const std::vector<DisplayRect>& displays) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(sessionId);
  if (it == sessions_.end()) return;
  auto& list = it->second.displays;
  // Displays about to go may have a frame in a reader's hands, so those are parked before the list
  // shrinks.
  for (size_t i = displays.size(); i < list.size(); ++i)
    if (list[i].waits) it->second.retired.push_back(std::move(list[i].waiting));
  if (list.size() > displays.size()) list.resize(displays.size());
  for (size_t i = 0; i < displays.size(); ++i) {
    if (i == list.size()) {
      Display d;
      d.rect = displays[i];
      list.push_back(std::move(d));
      continue;
    }
    Display& d = list[i];
    d.rect.x = displays[i].x;
    d.rect.y = displays[i].y;
    if (d.rect.width != displays[i].width || d.rect.height != displays[i].height)
      d.pendingSize = std::make_pair(displays[i].width, displays[i].height);
  }
}

// An empty list changes nothing, so at least the previous choice stays shown. Duplicates collapse
// in the set.
void SimDisplays::show(const std::string& sessionId, const std::vector<int32_t>& displays) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(sessionId);
  if (it == sessions_.end() || displays.empty()) return;
  it->second.shown = std::set<int>(displays.begin(), displays.end());
}

std::vector<int32_t> SimDisplays::shown(const std::string& sessionId) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(sessionId);
  if (it == sessions_.end()) return {};
  return {it->second.shown.begin(), it->second.shown.end()};
}

void SimDisplays::close(const std::string& sessionId) {
  std::lock_guard lock(mutex_);
  if (auto it = sessions_.find(sessionId); it != sessions_.end()) {
    // A copy, because erasing the session destroys the original and the name is needed after that.
    const std::string peer = it->second.peerId;
    sessions_.erase(it);
    // Nobody watches the peer any more: its user signs in again on their own.
    bool watched = false;
    // Peer screens belong to the peer and not to a session, so one goes only with the last session
    // watching that peer.
    for (const auto& [id, s] : sessions_) watched = watched || s.peerId == peer;
    if (!watched) peerScreens_.erase(peer);
  }
  sessions_.erase(sessionId);
  sources_.erase(sessionId);
}

// An empty source returns the session to the drawn pictures. The source is called from tickSession
// with mutex_ held, so it must not call back into methods here that lock.
void SimDisplays::setSource(const std::string& sessionId, Source source) {
  std::lock_guard lock(mutex_);
  if (source)
    sources_[sessionId] = std::move(source);
  else
    sources_.erase(sessionId);
}

void SimDisplays::closeAll() {
  std::lock_guard lock(mutex_);
  sessions_.clear();
  sources_.clear();
}

// The reader asks for the size, reads through frame() and then calls next(). Zero means that
// nothing waits, or that the session or display is unknown.
uint64_t SimDisplays::frameSize(const std::string& sessionId, int display) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(sessionId);
  if (it == sessions_.end() || display < 0 || size_t(display) >= it->second.displays.size()) return 0;
  const Display& d = it->second.displays[display];
  return d.waits ? d.waiting.size() : 0;
}

// The pointer outlives the lock: while `waits` is set the drawing thread leaves this memory alone.
// It must not be used after next().
const uint8_t* SimDisplays::frame(const std::string& sessionId, int display) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(sessionId);
  if (it == sessions_.end() || display < 0 || size_t(display) >= it->second.displays.size()) return nullptr;
  const Display& d = it->second.displays[display];
  return d.waits ? d.waiting.data() : nullptr;
}

// Clearing `waits` lets the next tick draw again, and until then this display gets no new frame. A
// second call without a new frame does nothing.
void SimDisplays::next(const std::string& sessionId, int display) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(sessionId);
  if (it == sessions_.end() || display < 0 || size_t(display) >= it->second.displays.size()) return;
  Display& d = it->second.displays[display];
  // Taken: the module holds its own copy now.
  if (std::exchange(d.waits, false)) d.waiting.release();
}

void SimDisplays::registerTexture(const std::string& sessionId, int display, uint64_t pointer, bool gpu) {
  // Taken while no frame is being drawn, so an old texture is left alone from here on.
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(sessionId);
  if (it == sessions_.end() || display < 0 || size_t(display) >= it->second.displays.size()) return;
  // Zero unregisters the texture. A pointer whose struct lacks the expected magic is ignored, and
  // the texture registered before stays in use.
  auto* texture = reinterpret_cast<CvxTexture*>(static_cast<uintptr_t>(pointer));
  if (texture && texture->magic != CVX_TEXTURE_MAGIC) return;
  Display& d = it->second.displays[display];
  (gpu ? d.gpu : d.pixel) = texture;
  // Forgetting the kind makes the next frame in a texture announce it again, even if it is the
  // same kind.
  if (!texture && d.shownKind == (gpu ? 1 : 0)) d.shownKind = -1;
}

// The event tells the new size at once, while the display changes only at a tick where no frame
// waits. The list is built under the lock and posted after it.
void SimDisplays::resize(const std::string& sessionId, int display, int width, int height) {
  std::vector<DisplayRect> rects;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(sessionId);
    if (it == sessions_.end() || display < 0 || size_t(display) >= it->second.displays.size()) return;
    it->second.displays[display].pendingSize = std::make_pair(width, height);
    for (const auto& d : it->second.displays) rects.push_back(d.rect);
    rects[display].width = width;
    rects[display].height = height;
  }
  post(sessionId, eventItem({{"name", "sync_peer_info"}, {"displays", displaysText(rects)}}));
}

// An unknown session and an unknown id both give nothing. The shapes never change, so the search
// runs without the lock.
std::optional<SimCursorShape> SimDisplays::cursorShape(const std::string& sessionId, const std::string& id) {
  {
    std::lock_guard lock(mutex_);
    if (!sessions_.count(sessionId)) return std::nullopt;
  }
  for (const auto& s : simCursorShapes())
    if (s.id == id) return s;
  return std::nullopt;
}

// Copies what the picture needs and then draws outside the lock, so a large picture does not hold
// up the ticks. The shared background cache is not used for the same reason. No control goes in,
// so typed text, quality, privacy and peer screens do not show.
std::optional<SimDisplays::Picture> SimDisplays::snapshot(const std::string& sessionId, int display) {
  DisplayRect rect;
  uint64_t frame = 0;
  bool camera = false;
  std::string peer;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(sessionId);
    if (it == sessions_.end() || display < 0 || size_t(display) >= it->second.displays.size()) return std::nullopt;
    rect = it->second.displays[display].rect;
    frame = it->second.displays[display].frames;
    camera = it->second.camera;
    peer = it->second.peerId;
  }
  if (rect.width <= 0 || rect.height <= 0) return std::nullopt;
  Picture p{rect.width, rect.height, std::vector<uint8_t>(size_t(rect.width) * rect.height * 4)};
  if (camera)
    renderCamera(p.rgba.data(), p.width, p.height, display, frame, nowMs(), false, lookOf(peer));
  else
    renderDesktop(p.rgba.data(), p.width, p.height, display, frame, nowMs());
  return p;
}

Json SimDisplays::stats(const std::string& sessionId) {
  std::lock_guard lock(mutex_);
  Json out = Json::array();
  auto it = sessions_.find(sessionId);
  if (it == sessions_.end()) return out;
  // `kind` is -1 before a texture was used, 0 for a pixel buffer and 1 for a GPU texture.
  for (const auto& d : it->second.displays)
    out.push_back({{"width", d.rect.width},
                   {"height", d.rect.height},
                   {"frames", d.frames},
                   {"textureFrames", d.textureFrames},
                   {"kind", d.shownKind},
                   {"waits", d.waits}});
  return out;
}

// At least 1 ms, so that the loop never spins without waiting. The flag makes run() drop its
// current deadline and wait one whole new interval.
void SimDisplays::setFrameInterval(int ms) {
  {
    std::lock_guard lock(mutex_);
    intervalMs_ = std::max(ms, 1);
    intervalChanged_ = true;
  }
  cv_.notify_all();
}

// Keeps drawn backgrounds by size, display and channel order; index 1 gives 2 for RGBA and 3 for
// BGRA. A miss with more than 16 entries empties the cache first, so the reference holds only
// until the next call. The caller must hold mutex_.
const std::vector<uint8_t>& SimDisplays::background(int w, int h, int index, bool bgra) {
  auto key = std::make_tuple(w, h, index * 2 + int(bgra));
  auto it = backgrounds_.find(key);
  if (it == backgrounds_.end()) {
    if (backgrounds_.size() > 16) backgrounds_.clear();
    it = backgrounds_.emplace(key, renderBackground(w, h, index, bgra)).first;
  }
  return it->second;
}

// A session's stream may have been opened by either operation, so both are tried, and the
// predicate limits delivery to calls with this session id.
void SimDisplays::post(const std::string& sessionId, const Value& item) {
  for (const char* op : kStreamOps)
    Core::instance().postToStreams(
        op, [&](const Call& c) { return c.text("sessionId") == sessionId; }, item);
}

// Draws one tick for each display and then reports. It runs with mutex_ held. Items are gathered
// first and posted in order at the end, so a notice goes out only after its picture is complete.
void SimDisplays::tickSession(const std::string& id, Session& s, int64_t now, bool useTextures) {
  std::vector<Value> items;
  auto found = sources_.find(id);
  const Source* source = found == sources_.end() ? nullptr : &found->second;
  const uint64_t tick = s.tick++;
  for (size_t i = 0; i < s.displays.size(); ++i) {
    Display& d = s.displays[i];
    const int index = int(i);
    // A new size waits until the last frame was taken, so that the size a reader sees and the
    // memory it reads belong together.
    if (d.pendingSize && !d.waits) {
      d.rect.width = d.pendingSize->first;
      d.rect.height = d.pendingSize->second;
      d.pendingSize.reset();
    }
    const int w = d.rect.width, h = d.rect.height;
    // The GPU texture wins when both are registered. Textures are used when the option asks for
    // them or when more than one display is shown; otherwise frames go through waiting memory.
    CvxTexture* texture = d.gpu ? d.gpu : d.pixel;
    if (texture && (useTextures || s.shown.size() > 1)) {
      // Straight into the module's texture, no frame waits.
      if (source && !(*source)(index, w, h, true, d.sourced)) continue;
      // A null answer means there is no buffer this time: nothing is counted and the next tick
      // tries again. After a buffer was given, end_frame must follow.
      if (uint8_t* px = texture->begin_frame(texture->context, w, h)) {
        if (source) {
          // The smaller of both sizes, so that a source with more bytes than the texture holds
          // cannot write past its end.
          std::memcpy(px, d.sourced.data(), std::min(d.sourced.size(), size_t(w) * h * 4));
        } else if (s.camera) {
          renderCamera(px, w, h, index, d.frames, now, true, lookOf(s.peerId));
        } else {
          const SimControl control = controlFor(s, i);
          renderDesktop(px, w, h, index, d.frames, now, background(w, h, index, true).data(), true, &control);
        }
        texture->end_frame(texture->context);
        ++d.frames;
        ++d.textureFrames;
        const int kind = d.gpu ? 1 : 0;
        // The receiver is told only when the kind changes, not with each frame.
        if (kind != d.shownKind) {
          d.shownKind = kind;
          items.push_back(Value(ValueList{Value(int64_t{2}), Value(int64_t{index}), Value(kind == 1)}));
        }
      }
      continue;
    }
    if (d.waits || !s.shown.count(index)) continue;  // not taken yet, or not shown
    // The module gave the last frame back (no frame waits), so its memory takes the next one.
    const size_t bytes = size_t(w) * h * 4;
    if (source) {
      // The source decides the size here, so the memory follows its byte count and not w * h * 4.
      // If it has no picture or the memory cannot grow, the display is passed over and tried again
      // at the next tick.
      if (!(*source)(index, w, h, false, d.sourced) || !d.waiting.resize(d.sourced.size())) continue;
      std::memcpy(d.waiting.data(), d.sourced.data(), d.sourced.size());
    } else if (s.camera) {
      if (!d.waiting.resize(bytes)) continue;
      renderCamera(d.waiting.data(), w, h, index, d.frames, now, false, lookOf(s.peerId));
    } else {
      if (!d.waiting.resize(bytes)) continue;
      const SimControl control = controlFor(s, i);
      renderDesktop(d.waiting.data(), w, h, index, d.frames, now, background(w, h, index, false).data(), false,
                    &control);
    }
    // Set after the drawing, since it is what lets readers have the memory and keeps the next tick
    // away from it.
    d.waits = true;
    ++d.frames;
    items.push_back(Value(ValueList{Value(int64_t{1}), Value(int64_t{index})}));
  }
  // The pointer and its shape, on the first display; a camera has none.
  if (!s.displays.empty() && !s.camera) {
    const auto& shapes = simCursorShapes();
    // Tick 0 counts too, so a new session gets its first shape at once.
    if (tick % kCursorEveryTicks == 0) {
      // cursorIndex counts all uses: with four shapes the first four send images, and the fifth
      // sends only the id of the first shape again.
      const size_t shape = s.cursorIndex++ % shapes.size();
      // A peer sends a shape's image the first time it uses it, later only its id.
      if (s.cursorIndex <= shapes.size())
        items.push_back(cursorItem(shapes[shape]));
      else
        items.push_back(eventItem({{"name", "cursor_id"}, {"id", shapes[shape].id}}));
    }
    // A desktop from elsewhere shows its own pointer.
    if (tick % kPositionEveryTicks == 0 && !s.controlled && !source) {
      const Display& d = s.displays[0];
      // Uses the frame count, as controlFor does, and adds the display's origin, because the event
      // speaks in the peer's whole desktop.
      auto [x, y] = simPointer(d.rect.width, d.rect.height, d.frames);
      items.push_back(eventItem(
          {{"name", "cursor_position"}, {"x", std::to_string(d.rect.x + x)}, {"y", std::to_string(d.rect.y + y)}}));
    }
  }
  for (const auto& item : items) post(id, item);
}

// Gathers what one picture shows of the session. The caller must hold mutex_ and pass a valid
// display index. Typed text goes to the first display only.
SimControl SimDisplays::controlFor(const Session& s, size_t display) const {
  SimControl c;
  c.pressed = s.pressed;
  c.screen = screenOf(s.peerId);
  c.blockSize = s.blockSize;
  c.qualityLabel = s.qualityLabel;
  c.privacy = s.privacy;
  if (display == 0) c.text = s.typed;
  const DisplayRect& r = s.displays[display].rect;
  if (s.controlled) {
    const auto [x, y] = *s.controlled;
    // From desktop to display coordinates: a point at x = 2000 on a display that starts at 1920
    // becomes 80. On displays that do not contain the point, the pointer stays unset.
    if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) c.pointer = std::make_pair(x - r.x, y - r.y);
  } else if (display == 0) {
    c.pointer = simPointer(r.width, r.height, s.displays[0].frames);
  }
  return c;
}

namespace {
// The point kept inside the peer's displays (their bounding rectangle).
std::pair<int, int> clampToDisplays(const std::vector<DisplayRect>& displays, int x, int y) {
  // Without displays there is nothing to clamp to, and displays[0] below would not exist.
  if (displays.empty()) return {x, y};
  int l = displays[0].x, t = displays[0].y, r = l + displays[0].width, b = t + displays[0].height;
  for (const auto& d : displays) {
    l = std::min(l, d.x), t = std::min(t, d.y);
    r = std::max(r, d.x + d.width), b = std::max(b, d.y + d.height);
  }
  // The right and bottom edges lie outside: a display 1920 wide allows x up to 1919. The inner max
  // keeps the bounds in order for a display without size, as std::clamp requires.
  return {std::clamp(x, l, std::max(l, r - 1)), std::clamp(y, t, std::max(t, b - 1))};
}
constexpr size_t kMaxTyped = 600;
}  // namespace

// From the first call on the session counts as controlled: the simulated pointer stops moving
// there, and tickSession sends no more cursor positions for it.
void SimDisplays::pointerTo(const std::string& sessionId, int x, int y) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(sessionId);
  if (it == sessions_.end()) return;
  std::vector<DisplayRect> rects;
  for (const auto& d : it->second.displays) rects.push_back(d.rect);
  it->second.controlled = clampToDisplays(rects, x, y);
}

// Moves on from the controlled point, or from where the simulated pointer was last drawn, so the
// first relative move does not jump. The lock ends before pointerTo, which takes it again and does
// the clamping.
void SimDisplays::pointerBy(const std::string& sessionId, int dx, int dy) {
  std::pair<int, int> from;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(sessionId);
    if (it == sessions_.end()) return;
    Session& s = it->second;
    if (s.controlled) {
      from = *s.controlled;
    } else if (!s.displays.empty()) {
      const DisplayRect& r = s.displays[0].rect;
      auto p = simPointer(r.width, r.height, s.displays[0].frames);
      from = {r.x + p.first, r.y + p.second};
    }
  }
  pointerTo(sessionId, from.first + dx, from.second + dy);
}

void SimDisplays::button(const std::string& sessionId, bool down) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(sessionId);
  if (it != sessions_.end()) it->second.pressed = down;
}

// Only the press counts, so a key types once and its release does nothing. Codes for editing keys
// are tested before the character, which therefore does not matter for them.
void SimDisplays::key(const std::string& sessionId, const std::string& character, int usage, bool down) {
  if (!down) return;
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(sessionId);
  if (it == sessions_.end()) return;
  std::string& typed = it->second.typed;
  if (usage == 0x2A) {  // Backspace: one character, whatever its length in bytes
    while (!typed.empty() && (static_cast<unsigned char>(typed.back()) & 0xC0) == 0x80) typed.pop_back();
    if (!typed.empty()) typed.pop_back();
  } else if (usage == 0x28 || usage == 0x58) {
    typed += '\n';
  } else if (usage == 0x2B) {
    typed += ' ';
  } else if (!character.empty() && character != "frond_key") {
    typed += character;
  }
  // Keeps the last 600 bytes: at 605 the first five go.
  if (typed.size() > kMaxTyped) typed.erase(0, typed.size() - kMaxTyped);
}

// Null for an unknown session. `pointer` is null as long as nobody has moved it, even though the
// picture then shows the simulated one.
Json SimDisplays::control(const std::string& sessionId) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(sessionId);
  if (it == sessions_.end()) return Json();
  const Session& s = it->second;
  Json pointer = s.controlled ? Json::array({s.controlled->first, s.controlled->second}) : Json();
  return Json{{"pointer", pointer}, {"pressed", s.pressed}, {"text", s.typed}, {"screen", screenOf(s.peerId)},
              {"block_size", s.blockSize}, {"quality_label", s.qualityLabel}, {"privacy", s.privacy}};
}

// Applies to all sessions with this peer. A positive `forMs` sets an end time; zero or less keeps
// the screen until it is cleared or the last session closes.
void SimDisplays::setPeerScreen(const std::string& peerId, const std::string& screen, int64_t forMs) {
  std::lock_guard lock(mutex_);
  if (screen.empty())
    peerScreens_.erase(peerId);
  else
    peerScreens_[peerId] = PeerScreen{screen, forMs > 0 ? nowMs() + forMs : 0};
}

void SimDisplays::setQuality(const std::string& sessionId, int blockSize, std::string label) {
  std::lock_guard lock(mutex_);
  if (auto it = sessions_.find(sessionId); it != sessions_.end()) {
    // 1 stands for an untouched picture; renderDesktop pixelates only above that.
    it->second.blockSize = std::max(1, blockSize);
    it->second.qualityLabel = std::move(label);
  }
}

void SimDisplays::setPrivacy(const std::string& sessionId, bool on) {
  std::lock_guard lock(mutex_);
  if (auto it = sessions_.find(sessionId); it != sessions_.end()) it->second.privacy = on;
}

std::string SimDisplays::peerScreen(const std::string& peerId) {
  std::lock_guard lock(mutex_);
  return screenOf(peerId);
}

// The caller must hold mutex_. An entry past its end time reads as no screen but stays in the map
// until it is replaced or erased; an end of 0 never passes.
std::string SimDisplays::screenOf(const std::string& peerId) const {
  auto it = peerScreens_.find(peerId);
  if (it == peerScreens_.end()) return {};
  if (it->second.untilMs != 0 && nowMs() >= it->second.untilMs) return {};
  return it->second.screen;
}

// The drawing thread's loop. It holds mutex_ except while it waits and while it asks for the
// texture option, so session methods get their turn in those gaps.
void SimDisplays::run() {
  std::unique_lock lock(mutex_);
  auto due = std::chrono::steady_clock::now();
  // After a change of interval the next frame waits a whole new interval, so
  // that no frame follows the control that changed it.
  bool waitOnly = false;
  while (!stopping_) {
    if (sessions_.empty()) {
      cv_.wait(lock, [this] { return stopping_ || !sessions_.empty(); });
      // Restarts the schedule, so that the idle time is not counted as missed ticks.
      due = std::chrono::steady_clock::now();
      continue;
    }
    if (!waitOnly) {
      const int64_t now = nowMs();
      // The option is read outside the lock: it may touch the disk.
      auto ask = useTextures_;
      // `ask` is a copy taken under the lock, so replacing the option's function meanwhile does no
      // harm.
      lock.unlock();
      const bool textures = ask && ask();
      lock.lock();
      // Tested after the lock is back: the interval may have changed in the gap, and then this
      // tick is dropped. Sessions may have come or gone too, so the loop over them starts only
      // now.
      if (!intervalChanged_)
        for (auto& [id, s] : sessions_)
          if (!s.held) tickSession(id, s, now, textures);
      // Added to the previous deadline and not to the present time, so drawing time does not
      // stretch the interval: with 33 ms and 10 ms of drawing, the wait is about 23 ms.
      due += std::chrono::milliseconds(intervalMs_);
      const auto t = std::chrono::steady_clock::now();
      if (due < t) due = t;  // a slow tick starts the next one at once, never a burst
    }
    waitOnly = false;
    cv_.wait_until(lock, due, [this] { return stopping_ || intervalChanged_; });
    if (intervalChanged_) {
      // The deadline counts from the change itself, and waitOnly skips the drawing once so that
      // the loop goes straight back to waiting.
      due = std::chrono::steady_clock::now() + std::chrono::milliseconds(intervalMs_);
      intervalChanged_ = false;
      waitOnly = true;
    }
  }
}

// The source is left empty, so the mapping has one owner and is unmapped once. The address does
// not change, which is what pointers given out by frame() rely on.
FrameMemory::FrameMemory(FrameMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

FrameMemory& FrameMemory::operator=(FrameMemory&& other) noexcept {
  if (this == &other) return *this;
  // Frees the mapping held so far before taking over the other; the test for self-assignment above
  // keeps this from destroying the very memory to be kept.
  if (data_) munmap(data_, mapped_);
  data_ = std::exchange(other.data_, nullptr);
  size_ = std::exchange(other.size_, 0);
  mapped_ = std::exchange(other.mapped_, 0);
  return *this;
}

FrameMemory::~FrameMemory() {
  if (data_) munmap(data_, mapped_);
}

// Never shrinks the mapping: a smaller size only changes size_. Growing drops the old contents and
// may change the address, so it must not happen while a frame waits. On failure the object is
// empty and can be used again.
bool FrameMemory::resize(size_t bytes) {
  if (bytes <= mapped_) {
    size_ = bytes;
    return true;
  }
  if (data_) munmap(data_, mapped_);
  data_ = nullptr;
  size_ = mapped_ = 0;
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  // Rounded up to whole pages: with pages of 4096 bytes, 5000 become 8192, and growth up to that
  // needs no new mapping.
  const size_t length = (bytes + page - 1) / page * page;
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure by this value and not by null.
  if (p == MAP_FAILED) return false;
  data_ = static_cast<uint8_t*>(p);
  size_ = bytes;
  mapped_ = length;
  return true;
}

// Hands the pages back to the system but keeps address and length, so a session with nothing new
// to show costs little memory. On Linux the next access finds zeroed pages, so the old picture is
// gone.
void FrameMemory::release() {
  if (data_) madvise(data_, mapped_, MADV_DONTNEED);
}

// Connects the calls by name to the one SimDisplays. The handlers hold references to it and to
// `s`, so both must live as long as the core may call them.
void registerDisplayHandlers(Core& core, CoreState& s) {
  auto& sim = SimDisplays::instance();
  core.on("session_get_rgba_size", [&sim](const Call& c) {
    return Value(int64_t(sim.frameSize(c.text("sessionId"), int(c.integer("display")))));
  });
  core.on("session_next_rgba", [&sim](const Call& c) {
    sim.next(c.text("sessionId"), int(c.integer("display")));
    return Value();
  });
  core.on("session_register_pixelbuffer_texture", [&sim](const Call& c) {
    sim.registerTexture(c.text("sessionId"), int(c.integer("display")), uint64_t(c.integer("ptr")), false);
    return Value();
  });
  core.on("session_register_gpu_texture", [&sim](const Call& c) {
    sim.registerTexture(c.text("sessionId"), int(c.integer("display")), uint64_t(c.integer("ptr")), true);
    return Value();
  });
  core.on("session_switch_display", [&sim](const Call& c) {
    sim.show(c.text("sessionId"), c.integers("value"));
    return Value();
  });
  core.on("session_get_cursor_shape", [&sim](const Call& c) {
    // A lookup that fails answers with an empty value instead of an error.
    auto shape = sim.cursorShape(c.text("sessionId"), c.text("id"));
    if (!shape) return Value();
    return Value(ValueList{Value(int64_t{shape->hotx}), Value(int64_t{shape->hoty}), Value(int64_t{shape->width}),
                           Value(int64_t{shape->height}), Value(ByteList(shape->colors))});
  });
  // Called by the drawing thread at each tick without mutex_ held, so a change of the option shows
  // from the next tick on.
  sim.setUseTextures([&s] { return s.localOptions.get("use-texture-render") == "Y"; });
  core.on("main_has_gpu_texture_render", [&s](const Call&) { return Value(s.settingFlag("gpu-texture-render")); });
  core.onControl("sim_peer_displays", [&sim](const Json& a) {
    std::vector<DisplayRect> rects;
    // at() throws when the member is missing, while the numbers inside a display fall back to 0.
    for (const auto& d : a.at("displays"))
      rects.push_back({d.value("x", 0), d.value("y", 0), d.value("width", 0), d.value("height", 0)});
    sim.setPeerDisplays(a.at("peerId").get<std::string>(), std::move(rects));
    return Json(true);
  });
  core.onControl("sim_display_resize", [&sim](const Json& a) {
    sim.resize(a.at("sessionId").get<std::string>(), a.value("display", 0), a.at("width").get<int>(),
               a.at("height").get<int>());
    return Json(true);
  });
  core.onControl("sim_display_stats",
                 [&sim](const Json& a) { return sim.stats(a.at("sessionId").get<std::string>()); });
  core.onControl("sim_frame_interval", [&sim](const Json& a) {
    sim.setFrameInterval(a.at("ms").get<int>());
    return Json(true);
  });
  core.onReset([&sim] {
    // About 30 ticks a second, the rate on which the tick counts for cursor and position are
    // based.
    sim.setFrameInterval(33);
    sim.closeAll();
  });
}

}  // namespace cvx::core
