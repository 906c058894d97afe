#include "transfer/terminal/terminal_emulator.h"

#include <vterm.h>

#include <algorithm>
#include <cstring>

namespace zr {

namespace {

std::string toUtf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

VTermColor rgbOf(uint32_t argb) {
  VTermColor c;
  vterm_color_rgb(&c, (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
  return c;
}

uint32_t argbOf(const VTermColor& c) {
  return 0xFF000000u | (uint32_t(c.rgb.red) << 16) | (uint32_t(c.rgb.green) << 8) | uint32_t(c.rgb.blue);
}

// The continuation bytes the library's decoder takes after this first byte.
int continuationsOf(unsigned char u) {
  return u < 0xc0 ? 0 : u < 0xe0 ? 1 : u < 0xf0 ? 2 : u < 0xf8 ? 3 : u < 0xfc ? 4 : u < 0xfe ? 5 : 0;
}

// ESC [ digits and separators m, with no more arguments than the library holds.
bool isPlainPenChange(std::string_view seq) {
  int separators = 0;
  for (size_t i = 2; i + 1 < seq.size(); ++i) {
    const char c = seq[i];
    if (c == ';' || c == ':')
      ++separators;
    else if (c < '0' || c > '9')
      return false;
  }
  return separators < 16;
}

// What may start a run of lines for the jump scroll: a printable character, a pen change or a
// UTF-8 character's first byte.
bool startsRun(char b) {
  const auto u = static_cast<unsigned char>(b);
  return (u >= 0x20 && u < 0x7F) || u == 0x1b || (u >= 0xc2 && u <= 0xf4);
}

// The length of the pen change (ESC [ digits and separators m) at `at`, or 0.
size_t penChangeLength(std::string_view bytes, size_t at) {
  if (bytes[at] != '\x1b' || at + 1 >= bytes.size() || bytes[at + 1] != '[') return 0;
  for (size_t j = at + 2; j < bytes.size() && j - at < 128; ++j) {
    const char c = bytes[j];
    if (c == 'm') return isPlainPenChange(bytes.substr(at, j + 1 - at)) ? j + 1 - at : 0;
    if ((c < '0' || c > '9') && c != ';' && c != ':') return 0;
  }
  return 0;
}

// The length of the well-formed UTF-8 character from U+00A0 at `at`, or 0: no C1 control, stray
// or missing continuation, overlong form or surrogate, which the pre-reader rules on byte by byte.
size_t utf8Length(std::string_view bytes, size_t at) {
  const auto u = static_cast<unsigned char>(bytes[at]);
  const size_t n = u >= 0xc2 && u <= 0xdf ? 2 : u >= 0xe0 && u <= 0xef ? 3 : u >= 0xf0 && u <= 0xf4 ? 4 : 0;
  if (n == 0 || at + n > bytes.size()) return 0;
  uint32_t cp = u & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(bytes[at + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (c & 0x3F);
  }
  const uint32_t least = n == 2 ? 0xA0 : n == 3 ? 0x800 : 0x10000;
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

namespace {
constexpr uint32_t kBold = 1u << 24, kItalic = 1u << 25, kUnderline = 1u << 26, kReverse = 1u << 27,
                   kStrike = 1u << 28, kDefaultFg = 1u << 29, kDefaultBg = 1u << 30;
constexpr uint32_t kHasExtra = 1u << 23;
}  // namespace

TermScrollback::Packed TermScrollback::pack(const TermCell& c, bool* extra) {
  Packed p;
  const uint32_t first = c.chars.empty() ? 0 : static_cast<uint32_t>(c.chars[0]) & 0x1FFFFF;
  *extra = c.chars.size() > 1;
  p.ch = first | (static_cast<uint32_t>(std::clamp(c.width, 0, 2)) << 21) | (*extra ? kHasExtra : 0);
  p.fg = (c.fg & 0xFFFFFF) | (c.bold ? kBold : 0) | (c.italic ? kItalic : 0) | (c.underline ? kUnderline : 0) |
         (c.reverse ? kReverse : 0) | (c.strike ? kStrike : 0) | (c.defaultFg ? kDefaultFg : 0) |
         (c.defaultBg ? kDefaultBg : 0);
  p.bg = c.bg & 0xFFFFFF;
  return p;
}

TermCell TermScrollback::unpack(const Packed& p) {
  TermCell c;
  const uint32_t ch = p.ch & 0x1FFFFF;
  if (ch) c.chars.assign(1, static_cast<char32_t>(ch));
  c.width = static_cast<int>((p.ch >> 21) & 3);
  c.fg = 0xFF000000u | (p.fg & 0xFFFFFF);
  c.bg = 0xFF000000u | (p.bg & 0xFFFFFF);
  c.bold = p.fg & kBold;
  c.italic = p.fg & kItalic;
  c.underline = p.fg & kUnderline;
  c.reverse = p.fg & kReverse;
  c.strike = p.fg & kStrike;
  c.defaultFg = p.fg & kDefaultFg;
  c.defaultBg = p.fg & kDefaultBg;
  return c;
}

void TermScrollback::relayout(int rows, int stride) {
  std::vector<Packed> ring(static_cast<size_t>(rows) * stride);
  std::vector<uint16_t> lengths(static_cast<size_t>(rows));
  const int keep = std::min(count_, rows);
  const int skip = count_ - keep;
  for (int r = 0; r < keep; ++r) {
    const int from = slot(skip + r);
    const int n = std::min<int>(lengths_[from], stride);
    std::copy_n(ring_.begin() + static_cast<ptrdiff_t>(from) * stride_, n, ring.begin() + static_cast<ptrdiff_t>(r) * stride);
    lengths[r] = static_cast<uint16_t>(n);
  }
  if (skip > 0) dropFront(skip);  // keeps the side table in step before the ring changes
  ring_ = std::move(ring);
  lengths_ = std::move(lengths);
  rows_ = rows;
  stride_ = stride;
  first_ = 0;
  count_ = keep;
}

TermScrollback::Packed* TermScrollback::append(int cols) {
  cols = std::clamp(cols, 0, 0xFFFF);
  if (cols > stride_) relayout(std::max(rows_, 64), cols);
  if (count_ == rows_ && rows_ < capacity_) relayout(std::min(capacity_, std::max(64, rows_ * 2)), stride_);
  if (count_ == rows_) dropFront(1);
  const int s = slot(count_);
  lengths_[s] = static_cast<uint16_t>(cols);
  ++count_;
  return ring_.data() + static_cast<ptrdiff_t>(s) * stride_;
}

void TermScrollback::setExtra(int col, std::u32string marks) {
  if (count_ == 0) return;
  extras_[{firstSerial_ + static_cast<uint64_t>(count_ - 1), col}] = std::move(marks);
}

void TermScrollback::pushPlain(std::string_view text, const TermCell& style) {
  const int cols = static_cast<int>(std::min<size_t>(text.size(), 0xFFFF));
  Packed* row = append(cols);
  bool extra = false;
  const Packed base = pack(style, &extra);
  for (int c = 0; c < cols; ++c) {
    row[c] = base;
    row[c].ch = (base.ch & ~0x1FFFFFu) | static_cast<unsigned char>(text[static_cast<size_t>(c)]);
  }
}

TermLine TermScrollback::at(int row) const {
  TermLine out;
  if (row < 0 || row >= count_) return out;
  const int s = slot(row);
  const Packed* cells = ring_.data() + static_cast<ptrdiff_t>(s) * stride_;
  out.reserve(lengths_[s]);
  for (int c = 0; c < lengths_[s]; ++c) {
    out.push_back(unpack(cells[c]));
    if (cells[c].ch & kHasExtra) {
      auto it = extras_.find({firstSerial_ + static_cast<uint64_t>(row), c});
      if (it != extras_.end()) out.back().chars += it->second;
    }
  }
  return out;
}

TermLine TermScrollback::popBack() {
  TermLine line = at(count_ - 1);
  if (count_ == 0) return line;
  --count_;
  const uint64_t serial = firstSerial_ + static_cast<uint64_t>(count_);
  extras_.erase(extras_.lower_bound({serial, 0}), extras_.end());
  return line;
}

void TermScrollback::dropFront(int n) {
  n = std::clamp(n, 0, count_);
  if (n == 0) return;
  firstSerial_ += static_cast<uint64_t>(n);
  if (!extras_.empty()) extras_.erase(extras_.begin(), extras_.lower_bound({firstSerial_, 0}));
  first_ = (first_ + n) % rows_;
  count_ -= n;
}

// libvterm's callbacks, routed to the emulator that registered them.
struct VTermHooks {
  static TerminalEmulator& of(void* user) { return *static_cast<TerminalEmulator*>(user); }
  static int damage(VTermRect, void*) { return 1; }
  static int moverect(VTermRect, VTermRect, void*) { return 0; }
  static int movecursor(VTermPos, VTermPos, int visible, void* user) {
    of(user).cursorVisible_ = visible != 0;
    return 1;
  }
  static int settermprop(VTermProp prop, VTermValue* val, void* user) {
    TerminalEmulator& t = of(user);
    switch (prop) {
      case VTERM_PROP_ALTSCREEN:
        t.altScreen_ = val->boolean != 0;
        break;
      case VTERM_PROP_CURSORVISIBLE:
        t.cursorVisible_ = val->boolean != 0;
        break;
      case VTERM_PROP_TITLE:
        t.title_ = val->string ? val->string : "";
        break;
      default:
        break;
    }
    return 1;
  }
  static int bell(void*) { return 1; }
  static int resize(int, int, void*) { return 1; }
  static int pushline(int cols, const VTermScreenCell* cells, void* user) {
    of(user).pushLine(cols, cells);
    return 1;
  }
  static int popline(int cols, VTermScreenCell* cells, void* user) { return of(user).popLine(cols, cells) ? 1 : 0; }
  static void output(const char* s, size_t len, void* user) {
    TerminalEmulator& t = of(user);
    if (t.onOutput) t.onOutput(std::string_view(s, len));
  }
};

namespace {
const VTermScreenCallbacks kScreenCallbacks = {
    VTermHooks::damage, VTermHooks::moverect, VTermHooks::movecursor, VTermHooks::settermprop,
    VTermHooks::bell,   VTermHooks::resize,   VTermHooks::pushline,   VTermHooks::popline,
};
}  // namespace

TerminalEmulator::TerminalEmulator(int maxLines, int rows, int cols)
    : maxLines_(std::max(maxLines, 1)), rows_(std::max(rows, 1)), cols_(std::max(cols, 2)), scrollback_(maxLines_) {
  vt_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_output_set_callback(vt_, VTermHooks::output, this);
  vterm_screen_reset(screen_, 1);
  setColours(vt_);
}

TerminalEmulator::~TerminalEmulator() {
  if (spare_) vterm_free(spare_);
  vterm_free(vt_);
}

void TerminalEmulator::setColours(VTerm* vt) const {
  VTermState* state = vterm_obtain_state(vt);
  VTermColor fg = rgbOf(palette_.foreground);
  VTermColor bg = rgbOf(palette_.background);
  vterm_state_set_default_colors(state, &fg, &bg);
  for (int i = 0; i < 16; ++i) {
    VTermColor c = rgbOf(palette_.ansi[i]);
    vterm_state_set_palette_color(state, i, &c);
  }
  vterm_state_set_bold_highbright(state, 0);
}

void TerminalEmulator::changed() {
  if (onChanged) onChanged();
}

void TerminalEmulator::write(std::string_view bytes) {
  feed(bytes);
  changed();
}

void TerminalEmulator::textInput(std::string_view bytes) {
  if (onOutput) onOutput(bytes);
}

void TerminalEmulator::paste(std::string_view text) {
  if (bracketedPaste_) {
    std::string wrapped = "\x1b[200~";
    wrapped += text;
    wrapped += "\x1b[201~";
    textInput(wrapped);
  } else {
    textInput(text);
  }
}

void TerminalEmulator::keyChar(uint32_t c, int mods) { vterm_keyboard_unichar(vt_, c, VTermModifier(mods)); }
void TerminalEmulator::keyNamed(int key, int mods) { vterm_keyboard_key(vt_, VTermKey(key), VTermModifier(mods)); }

void TerminalEmulator::resize(int cols, int rows, int cellWidth, int cellHeight) {
  // A wide character needs two columns: on a screen of one the library writes its second half
  // outside the row. The narrowest screen has two (the view shows what fits).
  if (cols == 1) cols = 2;
  const bool sameCells = cols == cols_ && rows == rows_;
  const bool sameSize = sameCells && cellWidth == cellWidth_ && cellHeight == cellHeight_;
  cellWidth_ = cellWidth;
  cellHeight_ = cellHeight;
  if (sameSize) return;
  if (cols > 0 && rows > 0 && !sameCells) {
    const bool fewerRows = rows < rows_;
    if (fewerRows) cutRowsTheCursorCannotKeep(rows);
    cols_ = cols;
    rows_ = rows;
    vterm_set_size(vt_, rows, cols);
    if (regionSet_ && fewerRows) {
      // The library keeps a scroll region that no longer fits a shorter screen and then moves
      // rows by a negative count. The region goes back to the whole screen, with the cursor
      // where it was (moved there, so the program's own saved cursor stays as it saved it); a
      // program that keeps a region sets it again on the size change.
      VTermPos pos;
      vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
      const std::string reset = "\x1b[r\x1b[" + std::to_string(pos.row + 1) + ";" + std::to_string(pos.col + 1) + "H";
      vterm_input_write(vt_, reset.data(), reset.size());
      scrollTop_ = 0;
      regionSet_ = false;
    }
    changed();
  }
  if (onResize) onResize(cols, rows, cellWidth, cellHeight);
}

void TerminalEmulator::cutRowsTheCursorCannotKeep(int rows) {
  // A shorter main screen scrolls up until its last row with text fits, and the library moves
  // the cursor up by as much, past the top row when text stands further below the cursor than
  // the new screen is high: it then reads and writes its rows at a negative index. The screen
  // scrolls at most until the cursor's line is the top row; the rows below that no longer fit
  // are cut, as the library cuts the alternate screen (on which it scrolls nothing).
  if (altScreen_) return;
  VTermPos cursor;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &cursor);
  int lastText = rows_ - 1;
  while (lastText >= rows && lastText != cursor.row && vterm_screen_is_eol(screen_, VTermPos{lastText, 0})) --lastText;
  const int keep = cursor.row + rows;
  if (lastText < keep) return;
  VTermState* state = vterm_obtain_state(vt_);
  VTermValue alternate;
  alternate.boolean = 1;
  vterm_state_set_termprop(state, VTERM_PROP_ALTSCREEN, &alternate);
  vterm_set_size(vt_, keep, cols_);
  alternate.boolean = 0;
  vterm_state_set_termprop(state, VTERM_PROP_ALTSCREEN, &alternate);
}

void TerminalEmulator::noteGlyph(char b) {
  const auto u = static_cast<unsigned char>(b);
  if (u >= 0x20 && u < 0x7f) {
    lastGlyph_.assign(1, b);
    glyphBegun_.clear();
  } else if (u >= 0xc0 && u < 0xf8) {
    // A character cut short by the next one shows as the replacement character.
    if (!glyphBegun_.empty()) lastGlyph_ = "\xef\xbf\xbd";
    glyphBegun_.assign(1, b);
  } else if (u >= 0x80 && u < 0xc0 && !glyphBegun_.empty()) {
    glyphBegun_ += b;
    if (glyphBegun_.size() == 1 + size_t(continuationsOf(static_cast<unsigned char>(glyphBegun_[0])))) {
      lastGlyph_ = std::move(glyphBegun_);
      glyphBegun_.clear();
    }
  }
}

void TerminalEmulator::feed(std::string_view bytes) {
  std::string pass = std::move(heldUtf8_);
  heldUtf8_.clear();
  // libvterm misreads a character whose bytes come in two writes after other text in the first: it
  // shows replacement characters, or takes the rest for a C1 control, of width -1, that moves its
  // cursor off the row. The bytes of a character begun at the end of a write wait in front of what
  // comes next (controls and escapes in between act first, as they do while the library holds it).
  // Where the begun character's bytes start at the end of what goes on, if they are there.
  auto begunAt = [&]() -> size_t {
    if (utf8Left_ == 0) return std::string::npos;
    size_t k = pass.size();
    while (k > 0 && pass.size() - k < 3 && (static_cast<unsigned char>(pass[k - 1]) & 0xC0) == 0x80) --k;
    return k > 0 && static_cast<unsigned char>(pass[k - 1]) >= 0xc0 ? k - 1 : std::string::npos;
  };
  // Controls, escapes and pen changes go on in front of a begun character: it shows nothing until
  // it is whole, so they act the same, and its bytes stay last, where a flush can hold them.
  auto passAside = [&](std::string_view s) {
    const size_t at = begunAt();
    if (at == std::string::npos)
      pass += s;
    else
      pass.insert(at, s);
  };
  auto flush = [&] {
    std::string begun;
    if (const size_t at = begunAt(); at != std::string::npos) {
      begun = pass.substr(at);
      pass.resize(at);
    }
    if (!pass.empty()) {
      vterm_input_write(vt_, pass.data(), pass.size());
      utf8Clean_ = static_cast<unsigned char>(pass.back()) < 0x80;
    }
    pass = std::move(begun);
  };
  size_t scannedTo = 0;  // no run worth a jump starts before this
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char b = bytes[i];
    switch (pre_) {
      case Pre::ground:
        if (i >= scannedTo && utf8Left_ == 0 && startsRun(b) &&
            (pass.empty() ? utf8Clean_ : static_cast<unsigned char>(pass.back()) < 0x80)) {
          // The run of whole lines from here, up to its last CR LF: printable ASCII, and (then not
          // plain) pen changes and whole UTF-8 characters.
          size_t j = i, end = i;
          int lines = 0;
          bool plain = true, plainToEnd = true;
          size_t glyph = 0, glyphLength = 0, glyphAtEnd = 0, glyphLengthAtEnd = 0;
          while (j < bytes.size()) {
            const char c = bytes[j];
            size_t n = 0;
            if (c >= 0x20 && c < 0x7F) {
              glyph = j;
              glyphLength = 1;
              ++j;
            } else if (c == '\r' && j + 1 < bytes.size() && bytes[j + 1] == '\n') {
              j += 2;
              end = j;
              ++lines;
              plainToEnd = plain;
              glyphAtEnd = glyph;
              glyphLengthAtEnd = glyphLength;
            } else if ((n = penChangeLength(bytes, j)) > 0) {
              j += n;
              plain = false;
            } else if ((n = utf8Length(bytes, j)) > 0) {
              glyph = j;
              glyphLength = n;
              j += n;
              plain = false;
            } else {
              break;
            }
          }
          scannedTo = std::max(j, i + 1);
          if (lines >= rows_) flush();  // the library's pen, which the jump reads, has what came before
          if (lines >= rows_ && canJumpScroll(plainToEnd)) {
            jumpLines(bytes.substr(i, end - i), plainToEnd);
            utf8Left_ = 0;
            glyphBegun_.clear();
            if (glyphLengthAtEnd > 0) lastGlyph_.assign(bytes.substr(glyphAtEnd, glyphLengthAtEnd));
            i = end - 1;
            break;
          }
        }
        if (b == '\x1b') {
          pre_ = Pre::esc;
          esc_.clear();
        } else {
          const auto u = static_cast<unsigned char>(b);
          if (u >= 0x80 && u < 0xc0) {
            // A C1 control written as UTF-8 (C2 80 to C2 9F) would reach the library as a character
            // of width -1, which moves its cursor off the row; a stray continuation byte may
            // complete a character the library still holds. The first is dropped, the second
            // becomes the replacement character the library would show for it.
            if (utf8Left_ == 0) {
              pass += "\xef\xbf\xbd";
              lastGlyph_ = "\xef\xbf\xbd";
              break;
            }
            if (utf8Lead_ == 0xc2 && u < 0xa0) break;
            --utf8Left_;
          } else if (u >= 0x20 && u != 0x7f) {
            utf8Lead_ = u;
            utf8Left_ = continuationsOf(u);
          }
          if (b == '\x0e') charsets_.gl = 1;  // SO
          if (b == '\x0f') charsets_.gl = 0;  // SI
          if (u < 0x20 || u == 0x7f)
            passAside(std::string_view(&b, 1));
          else
            pass += b;
          noteGlyph(b);
        }
        break;
      case Pre::esc: {
        // Read as the library reads an escape: intermediates gather, controls act on the spot,
        // other bytes are dropped, and "[" or "]" opens a command whatever came between.
        const auto u = static_cast<unsigned char>(b);
        if (b == ']') {
          pre_ = Pre::osc;
          seq_.clear();
        } else if (b == '[') {
          pre_ = Pre::csi;
          seq_ = "\x1b[";
        } else if (b == '\x1b') {
          esc_.clear();
        } else if (u >= 0x20 && u <= 0x2f) {
          esc_ += b;
        } else if (u < 0x20) {
          if (b == '\x0e') charsets_.gl = 1;  // SO
          if (b == '\x0f') charsets_.gl = 0;  // SI
          passAside(std::string_view(&b, 1));
        } else if (u >= 0x30 && u < 0x7f) {
          if (esc_ == "#" && (b == '3' || b == '4' || b == '6')) {
            // Double-height and double-width lines: the view draws none, and the library's
            // handling of them crashes on a filled screen. Dropped.
            pre_ = Pre::ground;
            break;
          }
          if (esc_.size() == 1 && std::string_view("()*+").find(esc_[0]) != std::string_view::npos) {
            // A character set designated to G0-G3.
            charsets_.g[std::string_view("()*+").find(esc_[0])] = b;
          } else if (esc_.empty()) {
            if (b == 'c') {  // a full reset clears the modes read here as well
              mouseMode_ = MouseMode::none;
              encoding_ = MouseEncoding::normal;
              bracketedPaste_ = false;
              lastGlyph_.clear();
              glyphBegun_.clear();
              utf8Left_ = 0;
              charsets_ = savedCharsets_ = Charsets{};
              originMode_ = false;
              scrollTop_ = 0;
              regionSet_ = insertMode_ = sideMargins_ = false;
              autowrap_ = true;
            }
            if (b == 'n' || b == 'o') charsets_.gl = b == 'n' ? 2 : 3;  // LS2, LS3
            if (b == '7') savedCharsets_ = charsets_;
          }
          passAside("\x1b" + esc_ + b);
          pre_ = Pre::ground;
          if (b == '8' && esc_.empty()) {
            flush();
            restoreCharsets();
            keepCursorOnScreen();
          }
        }
        break;
      }
      case Pre::csi:
        if (b == '\x1b') {  // an escape cuts the command short, for the library too
          pre_ = Pre::esc;
          esc_.clear();
          seq_.clear();
          break;
        }
        seq_ += b;
        if (b == 'm' && isPlainPenChange(seq_)) {
          // Nothing here reads a pen change: it goes on with the text, in one write.
          passAside(seq_);
          seq_.clear();
          pre_ = Pre::ground;
          break;
        }
        if ((b >= 0x40 && b <= 0x7E) || seq_.size() > 256) {
          flush();
          std::string seq = std::move(seq_);
          seq_.clear();
          pre_ = Pre::ground;
          handleCsi(seq);
        }
        break;
      case Pre::osc:
        if (b == '\x07') {
          flush();
          pre_ = Pre::ground;
          handleOsc(seq_);
          seq_.clear();
        } else if (b == '\x1b') {
          pre_ = Pre::oscEsc;
        } else if (seq_.size() < (seq_.rfind("52;", 0) == 0 ? kOscPayloadCap + 16 : kOtherOscCap)) {
          seq_ += b;  // what is cut off is read (and dropped) up to the terminator
        }
        break;
      case Pre::oscEsc:
        flush();
        handleOsc(seq_);
        seq_.clear();
        if (b == '\\') {
          pre_ = Pre::ground;
        } else {  // an escape that is not the terminator starts a new sequence: read this byte after it
          pre_ = Pre::esc;
          --i;
        }
        break;
    }
  }
  flush();
  heldUtf8_ = std::move(pass);
}

void TerminalEmulator::restoreCharsets() {
  charsets_ = savedCharsets_;
  std::string seq;
  const char intro[4] = {'(', ')', '*', '+'};
  for (int i = 0; i < 4; ++i) {
    seq += '\x1b';
    seq += intro[i];
    seq += charsets_.g[i];
  }
  if (charsets_.gl == 0) seq += '\x0f';
  else if (charsets_.gl == 1) seq += '\x0e';
  else seq += charsets_.gl == 2 ? "\x1bn" : "\x1bo";
  vterm_input_write(vt_, seq.data(), seq.size());
}

void TerminalEmulator::keepCursorOnScreen() {
  // The library restores a saved cursor where it was saved, on a screen that may have become
  // smaller since, and then writes outside its rows. Such a cursor comes to the nearest cell.
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  if (pos.row >= 0 && pos.row < rows_ && pos.col >= 0 && pos.col < cols_) return;
  const int row = std::clamp(pos.row, 0, rows_ - 1) - (originMode_ ? scrollTop_ : 0);
  const std::string move = "\x1b[" + std::to_string(std::max(row, 0) + 1) + ";" +
                           std::to_string(std::clamp(pos.col, 0, cols_ - 1) + 1) + "H";
  vterm_input_write(vt_, move.data(), move.size());
}

void TerminalEmulator::softReset() {
  // DECSTR: the library passes over it, while a program that sends it counts on the margins,
  // modes, pen and character sets being reset with the cursor where it was.
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  const std::string seq = "\x1b[?6l\x1b[r\x1b[?69l\x1b[4l\x1b[?7h\x1b[?25h\x1b[?1l\x1b>\x1b[m"
                          "\x1b(B\x1b)B\x1b*B\x1b+B\x0f\x1b[" +
                          std::to_string(pos.row + 1) + ";" + std::to_string(pos.col + 1) + "H";
  vterm_input_write(vt_, seq.data(), seq.size());
  originMode_ = false;
  scrollTop_ = 0;
  charsets_ = savedCharsets_ = Charsets{};
  regionSet_ = insertMode_ = sideMargins_ = false;
  autowrap_ = true;
}

void TerminalEmulator::handleCsi(const std::string& command) {
  // Controls inside a command act on the spot, as the library has them act, and DEL is passed
  // over; the command is read
  // (and handed on) without them, so that what is checked here is what the library takes.
  std::string seq, controls;
  seq.reserve(command.size());
  for (size_t i = 0; i < command.size(); ++i) {
    if (i >= 2 && command[i] == '\x7f') continue;  // the library passes over DEL inside a command
    (i >= 2 && static_cast<unsigned char>(command[i]) < 0x20 ? controls : seq) += command[i];
  }
  if (!controls.empty()) vterm_input_write(vt_, controls.data(), controls.size());
  // A byte from 0x80 is no part of any command; the library reads a command with one (a C1 control
  // written as UTF-8 among them) so that a later insert moves rows by a negative count. Dropped.
  if (std::any_of(seq.begin() + 2, seq.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) return;
  // seq: ESC [ leader? params intermediates? final
  size_t p = 2;
  char leader = 0;
  if (p < seq.size() && (seq[p] == '?' || seq[p] == '>' || seq[p] == '=' || seq[p] == '<')) leader = seq[p++];
  std::vector<long> params;
  long cur = -1;
  bool intermediates = false;
  std::string inter;  // the intermediate bytes
  for (; p + 1 < seq.size(); ++p) {
    const char c = seq[p];
    if (c >= '0' && c <= '9') {
      cur = (cur < 0 ? 0 : cur) * 10 + (c - '0');
      if (cur > 100000) cur = 100000;
    } else if (c == ';' || c == ':') {
      params.push_back(cur);
      cur = -1;
    } else {
      intermediates = true;
      if (c >= 0x20 && c <= 0x2f) inter += c;
    }
  }
  params.push_back(cur);
  const char final = seq.back();
  if (leader == '?' && !intermediates && (final == 'h' || final == 'l')) {
    const bool on = final == 'h';
    for (long m : params) {
      auto track = [&](MouseMode mode) {
        if (on)
          mouseMode_ = mode;
        else if (mouseMode_ == mode)
          mouseMode_ = MouseMode::none;
      };
      auto encode = [&](MouseEncoding e) {
        if (on)
          encoding_ = e;
        else if (encoding_ == e)
          encoding_ = MouseEncoding::normal;
      };
      switch (m) {
        case 9: track(MouseMode::clickOnly); break;
        case 1000: track(MouseMode::pressAndRelease); break;
        case 1001: track(MouseMode::pressAndRelease); break;
        case 1002: track(MouseMode::drag); break;
        case 1003: track(MouseMode::anyMotion); break;
        case 1005: encode(MouseEncoding::utf8); break;
        case 1006: encode(MouseEncoding::sgr); break;
        case 1015: encode(MouseEncoding::urxvt); break;
        case 2004: bracketedPaste_ = on; break;
        case 6: originMode_ = on; break;
        case 7: autowrap_ = on; break;
        case 69: sideMargins_ = on; break;
        default: break;
      }
    }
  }
  if (leader == 0 && !intermediates && final == 'J' && params.size() == 1 && params[0] == 3) {
    eraseScrollbackOnly();
    return;
  }
  // The library writes past its arguments beyond 16 of them: such a command is dropped.
  if (std::count_if(seq.begin(), seq.end(), [](char c) { return c == ';' || c == ':'; }) >= 16) return;
  if (leader == 0 && final == 'b' &&
      std::none_of(seq.begin() + 2, seq.end(), [](char c) { return c >= 0x20 && c <= 0x2f; })) {
    // The repeat is done here: the library's own never ends when no character came before it.
    // Control characters inside the sequence act as the library would have them act; more than
    // a line's worth only wraps the same character on.
    std::string out;
    for (auto c = seq.begin() + 2; c != seq.end(); ++c)
      if (static_cast<unsigned char>(*c) < 0x20) out += *c;
    const long count = std::min<long>(params[0] <= 0 ? 1 : params[0], cols_);
    // Only whole characters are repeated: one begun before the command waits (held at the flush)
    // and ends with the bytes after it, so the library's decoder is clean here.
    for (long n = 0; n < count && !lastGlyph_.empty(); ++n) out += lastGlyph_;
    if (!out.empty()) vterm_input_write(vt_, out.data(), out.size());
    return;
  }
  if (leader == 0 && !intermediates && final == 'r') {  // the scroll region, as libvterm takes it
    const long top = params[0] <= 0 ? 1 : params[0];
    const long bottom = params.size() > 1 && params[1] > 0 ? std::min<long>(params[1], rows_) : rows_;
    if (top < bottom) {
      scrollTop_ = static_cast<int>(top - 1);
      regionSet_ = top != 1 || bottom != rows_;
    } else if (params[0] <= 0 && (params.size() < 2 || params[1] <= 0)) {
      scrollTop_ = 0;
      regionSet_ = false;
    } else {
      // A region that does not fit the screen is ignored: the library would keep its top below
      // the last row and move rows by a negative count.
      return;
    }
  }
  if (leader == 0 && !intermediates && (final == 'h' || final == 'l'))
    for (long m : params)
      if (m == 4) insertMode_ = final == 'h';
  if (leader == 0 && final == 'p' && inter == "!") {
    softReset();
    return;
  }
  if ((leader == 0 || leader == '?') && !intermediates && final == 'n' && params.size() == 1 && params[0] == 6) {
    // The cursor position report, counted from the scroll region's top in origin mode.
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    const int row = pos.row - (originMode_ ? scrollTop_ : 0) + 1;
    textInput(std::string("\x1b[") + (leader == '?' ? "?" : "") + std::to_string(std::max(row, 1)) + ";" +
              std::to_string(pos.col + 1) + "R");
    return;
  }
  if (leader == 0 && !intermediates && final == 'x' && params.size() == 1 && params[0] <= 1) {
    // DECREQTPARM: no parity, 8 bits, 38400 baud both ways, clock multiplier 1, no flags.
    textInput("\x1b[" + std::to_string(params[0] == 1 ? 3 : 2) + ";1;1;128;128;1;0x");
    return;
  }
  vterm_input_write(vt_, seq.data(), seq.size());
  if (leader == '?' && (final == 'h' || final == 'l')) keepCursorOnScreen();  // 1048 and 1049 restore it
}

void TerminalEmulator::handleOsc(const std::string& body) {
  const size_t semi = body.find(';');
  const std::string code = body.substr(0, semi);
  if (code == "0" || code == "1" || code == "2") {
    std::string seq = "\x1b]" + body + "\x07";
    vterm_input_write(vt_, seq.data(), seq.size());
    return;
  }
  std::vector<std::string> args;
  if (semi != std::string::npos) {
    size_t start = semi + 1;
    while (true) {
      const size_t next = body.find(';', start);
      args.push_back(body.substr(start, next == std::string::npos ? std::string::npos : next - start));
      if (next == std::string::npos) break;
      start = next + 1;
    }
  }
  if (onPrivateOsc) onPrivateOsc(code, args);
}

TermCell TerminalEmulator::blankCell() const {
  TermCell blank;
  blank.fg = palette_.foreground;
  blank.bg = palette_.background;
  return blank;
}

TermCell TerminalEmulator::convert(const void* raw) const {
  VTermScreenCell cell = *static_cast<const VTermScreenCell*>(raw);
  TermCell out;
  // libvterm marks the second half of a wide character with an impossible character.
  const bool secondHalf = cell.chars[0] == uint32_t(-1);
  for (int i = 0; !secondHalf && i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
    out.chars += char32_t(cell.chars[i]);
  out.width = secondHalf ? 0 : cell.width;
  out.bold = cell.attrs.bold;
  out.italic = cell.attrs.italic;
  out.underline = cell.attrs.underline != 0;
  out.reverse = cell.attrs.reverse;
  out.strike = cell.attrs.strike;
  out.defaultFg = VTERM_COLOR_IS_DEFAULT_FG(&cell.fg);
  out.defaultBg = VTERM_COLOR_IS_DEFAULT_BG(&cell.bg);
  vterm_screen_convert_color_to_rgb(screen_, &cell.fg);
  vterm_screen_convert_color_to_rgb(screen_, &cell.bg);
  out.fg = out.defaultFg ? palette_.foreground : argbOf(cell.fg);
  out.bg = out.defaultBg ? palette_.background : argbOf(cell.bg);
  return out;
}

bool TerminalEmulator::makeRoom() {
  ++pushes_;
  const int cap = std::max(0, maxLines_ - rows_);
  if (cap == 0) return false;
  // The line that the ring drops to make room is the first line: anchors on it let go.
  if (scrollback_.size() >= cap) removeTopLines(scrollback_.size() - cap + 1);
  return true;
}

void TerminalEmulator::pushLine(int cols, const void* cells) {
  if (skipPushes_ > 0) {  // a row the jump scroll laid into the scroll-back already
    --skipPushes_;
    return;
  }
  const auto* c = static_cast<const VTermScreenCell*>(cells);
  // Blank cells at the end are not kept: reading a line pads it with blanks again.
  int used = cols;
  while (used > 0) {
    const VTermScreenCell& last = c[used - 1];
    if (last.chars[0] != 0 || !VTERM_COLOR_IS_DEFAULT_BG(&last.bg) || last.attrs.reverse || last.attrs.underline ||
        last.attrs.strike)
      break;
    --used;
  }
  if (!makeRoom()) return;
  // Packed here as convert() and pack() would have it; a run of cells in one colour resolves it once.
  TermScrollback::Packed* row = scrollback_.append(used);
  struct Resolved {
    VTermColor seen{};
    uint32_t rgb = 0;
    bool byDefault = false;
  } fg, bg;
  auto resolve = [this](const VTermColor& colour, bool byDefault, uint32_t fallback, bool first, Resolved& r) {
    if (!first && std::memcmp(&colour, &r.seen, sizeof colour) == 0) return;
    r.seen = colour;
    r.byDefault = byDefault;
    VTermColor rgb = colour;
    vterm_screen_convert_color_to_rgb(screen_, &rgb);
    r.rgb = (byDefault ? fallback : argbOf(rgb)) & 0xFFFFFF;
  };
  for (int i = 0; i < used; ++i) {
    const VTermScreenCell& cell = c[i];
    // libvterm marks the second half of a wide character with an impossible character.
    const bool secondHalf = cell.chars[0] == uint32_t(-1);
    const bool extra = !secondHalf && cell.chars[0] != 0 && cell.chars[1] != 0;
    const uint32_t width = secondHalf ? 0 : static_cast<uint32_t>(std::clamp<int>(cell.width, 0, 2));
    row[i].ch = (secondHalf ? 0 : cell.chars[0] & 0x1FFFFF) | (width << 21) | (extra ? kHasExtra : 0);
    resolve(cell.fg, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg), palette_.foreground, i == 0, fg);
    resolve(cell.bg, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg), palette_.background, i == 0, bg);
    row[i].fg = fg.rgb | (fg.byDefault ? kDefaultFg : 0) | (bg.byDefault ? kDefaultBg : 0) |
                (cell.attrs.bold ? kBold : 0) | (cell.attrs.italic ? kItalic : 0) |
                (cell.attrs.underline ? kUnderline : 0) | (cell.attrs.reverse ? kReverse : 0) |
                (cell.attrs.strike ? kStrike : 0);
    row[i].bg = bg.rgb;
    if (extra) {
      std::u32string marks;
      for (int k = 1; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k]; ++k) marks += char32_t(cell.chars[k]);
      scrollback_.setExtra(i, std::move(marks));
    }
  }
}

bool TerminalEmulator::canJumpScroll(bool plain) const {
  if (altScreen_ || regionSet_ || !autowrap_ || insertMode_ || sideMargins_ || charsets_.gl != 0 ||
      charsets_.g[0] != 'B' || rows_ < 2 || cols_ < 1)
    return false;
  if (!plain) return true;  // the spare screen takes the pen over
  const VTermState* state = vterm_obtain_state(vt_);
  VTermValue v;
  for (VTermAttr a : {VTERM_ATTR_BOLD, VTERM_ATTR_ITALIC, VTERM_ATTR_BLINK, VTERM_ATTR_REVERSE, VTERM_ATTR_STRIKE}) {
    vterm_state_get_penattr(state, a, &v);
    if (v.boolean) return false;
  }
  for (VTermAttr a : {VTERM_ATTR_UNDERLINE, VTERM_ATTR_FONT}) {
    vterm_state_get_penattr(state, a, &v);
    if (v.number) return false;
  }
  vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &v);
  if (!VTERM_COLOR_IS_DEFAULT_FG(&v.color)) return false;
  vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &v);
  return VTERM_COLOR_IS_DEFAULT_BG(&v.color);
}

std::string TerminalEmulator::penOf(VTerm* vt) {
  const VTermState* state = vterm_obtain_state(vt);
  VTermValue v;
  std::string sgr = "\x1b[0";
  auto flag = [&](VTermAttr a, const char* on) {
    vterm_state_get_penattr(state, a, &v);
    if (v.boolean) sgr += on;
  };
  flag(VTERM_ATTR_BOLD, ";1");
  flag(VTERM_ATTR_ITALIC, ";3");
  flag(VTERM_ATTR_BLINK, ";5");
  flag(VTERM_ATTR_REVERSE, ";7");
  flag(VTERM_ATTR_STRIKE, ";9");
  vterm_state_get_penattr(state, VTERM_ATTR_UNDERLINE, &v);
  if (v.number == VTERM_UNDERLINE_SINGLE) sgr += ";4";
  if (v.number == VTERM_UNDERLINE_DOUBLE) sgr += ";21";
  if (v.number == VTERM_UNDERLINE_CURLY) sgr += ";4:3";
  vterm_state_get_penattr(state, VTERM_ATTR_FONT, &v);
  if (v.number > 0 && v.number < 10) sgr += ";" + std::to_string(10 + v.number);
  auto colour = [&](VTermAttr a, const char* intro) {
    vterm_state_get_penattr(state, a, &v);
    const VTermColor& c = v.color;
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return;
    if (VTERM_COLOR_IS_INDEXED(&c))
      sgr += std::string(";") + intro + ";5;" + std::to_string(c.indexed.idx);
    else
      sgr += std::string(";") + intro + ";2;" + std::to_string(c.rgb.red) + ";" + std::to_string(c.rgb.green) + ";" +
             std::to_string(c.rgb.blue);
  };
  colour(VTERM_ATTR_FOREGROUND, "38");
  colour(VTERM_ATTR_BACKGROUND, "48");
  return sgr + "m";
}

void TerminalEmulator::pushScreenRows(VTermScreen* screen, int rows) {
  std::vector<VTermScreenCell> cells(static_cast<size_t>(cols_));
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols_; ++c) vterm_screen_get_cell(screen, VTermPos{r, c}, &cells[static_cast<size_t>(c)]);
    pushLine(cols_, cells.data());
  }
}

void TerminalEmulator::jumpLines(std::string_view text, bool plain) {
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t crlf = text.find("\r\n", at);
    lines.push_back(text.substr(at, crlf - at));
    at = crlf + 2;
  }
  // Through libvterm until a line's end scrolls the screen: the cursor then starts a fresh
  // last row, and the rows above it only scroll away from now on.
  size_t k = 0;
  bool scrolled = false;
  while (k < lines.size() && !scrolled) {
    vterm_input_write(vt_, lines[k].data(), lines[k].size());
    const uint64_t before = pushes_;
    vterm_input_write(vt_, "\r\n", 2);
    scrolled = pushes_ != before;
    ++k;
  }
  if (scrolled && plain)
    writePlainRows(lines, k);
  else if (scrolled)
    writeRowsThroughSpare(lines, k);
  else
    for (size_t n = k; n < lines.size(); ++n) {
      vterm_input_write(vt_, lines[n].data(), lines[n].size());
      vterm_input_write(vt_, "\r\n", 2);
    }
  utf8Clean_ = true;
}

void TerminalEmulator::writePlainRows(const std::vector<std::string_view>& lines, size_t from) {
  // The rows the rest lays out; the last rows_ - 1 of them stay on the screen.
  std::vector<std::string_view> rows;
  for (size_t n = from; n < lines.size(); ++n) {
    const std::string_view l = lines[n];
    if (l.empty()) rows.push_back(l);
    for (size_t at = 0; at < l.size(); at += static_cast<size_t>(cols_)) rows.push_back(l.substr(at, cols_));
  }
  const size_t keep = static_cast<size_t>(rows_ - 1);
  if (rows.size() < keep + static_cast<size_t>(rows_)) {
    for (size_t n = from; n < lines.size(); ++n) {
      vterm_input_write(vt_, lines[n].data(), lines[n].size());
      vterm_input_write(vt_, "\r\n", 2);
    }
    return;
  }
  pushScreenRows(screen_, rows_ - 1);  // the screen's rows above the cursor go first, as libvterm would push them
  const TermCell blank = blankCell();
  for (size_t n = 0; n + keep < rows.size(); ++n)
    if (makeRoom()) scrollback_.pushPlain(rows[n], blank);
  // The screen shows the last rows, the cursor below them.
  std::string screen = "\x1b[H\x1b[2J";
  for (size_t n = rows.size() - keep; n < rows.size(); ++n) {
    screen += rows[n];
    screen += "\r\n";
  }
  vterm_input_write(vt_, screen.data(), screen.size());
}

void TerminalEmulator::writeRowsThroughSpare(const std::vector<std::string_view>& lines, size_t from) {
  // The last rows_ - 1 lines go through the screen itself (each makes a row at least), what comes
  // before them through the spare screen, whose last row starts as the screen's last row: blank,
  // cleared in the pen, the cursor at its start. (On a screen of one row libvterm clears the row
  // instead of scrolling it off, so the spare has two.)
  const size_t keep = static_cast<size_t>(rows_ - 1);
  const size_t through = lines.size() - std::min(lines.size(), keep);
  auto span = [&](size_t a, size_t b) {  // lines [a, b) with their line ends, as they came
    if (a >= b) return std::string_view();  // the screen scrolled on the last line already
    return std::string_view(lines[a].data(), static_cast<size_t>(lines[b - 1].data() + lines[b - 1].size() + 2 -
                                                                  lines[a].data()));
  };
  if (through < from + static_cast<size_t>(rows_)) {  // too few to be worth it
    const std::string_view rest = span(from, lines.size());
    vterm_input_write(vt_, rest.data(), rest.size());
    return;
  }
  int spareRows = 0, spareCols = 0;
  if (spare_) vterm_get_size(spare_, &spareRows, &spareCols);
  if (!spare_ || spareCols != cols_) {
    if (spare_) vterm_free(spare_);
    spare_ = vterm_new(2, cols_);
    vterm_set_utf8(spare_, 1);
    VTermScreen* screen = vterm_obtain_screen(spare_);
    static constexpr VTermScreenCallbacks kSpare = {nullptr, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr, VTermHooks::pushline, nullptr};
    vterm_screen_set_callbacks(screen, &kSpare, this);
    vterm_screen_reset(screen, 1);
    setColours(spare_);
  }
  pushScreenRows(screen_, rows_ - 1);  // the screen's rows above the cursor go first, as libvterm would push them
  // Its first row only holds what the last jump left: the first push is not kept.
  const std::string start = "\x1b[2;1H" + penOf(vt_) + "\x1b[2K";
  vterm_input_write(spare_, start.data(), start.size());
  // Each line's end pushes the row above the cursor: first that row, at the end not yet the last line's.
  skipPushes_ = 1;
  const std::string_view before = span(from, through);
  vterm_input_write(spare_, before.data(), before.size());
  skipPushes_ = 0;
  pushScreenRows(vterm_obtain_screen(spare_), 1);
  // The screen: its rows above the cursor are in the scroll-back already and are not pushed again.
  const std::string resume = "\x1b[H\x1b[2J\x1b[" + std::to_string(rows_) + ";1H" + penOf(spare_) + "\x1b[2K";
  vterm_input_write(vt_, resume.data(), resume.size());
  skipPushes_ = rows_ - 1;
  const std::string_view last = span(through, lines.size());
  vterm_input_write(vt_, last.data(), last.size());
  skipPushes_ = 0;
}

bool TerminalEmulator::popLine(int cols, void* cells) {
  if (scrollback_.size() == 0) return false;
  const TermLine line = scrollback_.popBack();
  auto* c = static_cast<VTermScreenCell*>(cells);
  for (int i = 0; i < cols; ++i) {
    VTermScreenCell& out = c[i];
    out = VTermScreenCell{};
    TermCell in = i < static_cast<int>(line.size()) ? line[i] : TermCell{};
    // A saved line taken back into a narrower screen: a wide character that now starts in the
    // last column would have the library write its second half outside the row. It stays blank.
    if (in.width == 2 && i + 1 >= cols) {
      in.chars.clear();
      in.width = 1;
    }
    for (size_t k = 0; k < in.chars.size() && k < VTERM_MAX_CHARS_PER_CELL; ++k) out.chars[k] = in.chars[k];
    out.width = static_cast<char>(i < static_cast<int>(line.size()) ? std::max(in.width, 1) : 1);
    if (i < static_cast<int>(line.size()) && in.width == 0) out.chars[0] = uint32_t(-1);
    out.attrs.bold = in.bold;
    out.attrs.italic = in.italic;
    out.attrs.underline = in.underline ? 1 : 0;
    out.attrs.reverse = in.reverse;
    out.attrs.strike = in.strike;
    out.fg = rgbOf(in.fg);
    out.bg = rgbOf(in.bg);
    if (in.defaultFg) out.fg.type = VTermColorType(out.fg.type | VTERM_COLOR_DEFAULT_FG);
    if (in.defaultBg) out.bg.type = VTermColorType(out.bg.type | VTERM_COLOR_DEFAULT_BG);
  }
  return true;
}

void TerminalEmulator::removeTopLines(int n) {
  n = std::min<int>(n, scrollback_.size());
  if (n <= 0) return;
  scrollback_.dropFront(n);
  if (anchors_.empty()) return;
  std::vector<std::weak_ptr<TermAnchor>> kept;
  for (auto& weak : anchors_) {
    auto a = weak.lock();
    if (!a || !a->attached_) continue;
    if (a->pos_.row < n) {
      a->attached_ = false;
      continue;
    }
    a->pos_.row -= n;
    kept.push_back(a);
  }
  anchors_ = std::move(kept);
}

void TerminalEmulator::eraseScrollbackOnly() {
  if (altScreen_) return;
  removeTopLines(lineCount() - rows_);
  changed();
}

int TerminalEmulator::lineCount() const { return scrollbackLines() + rows_; }

TermLine TerminalEmulator::line(int row) const {
  const int sb = scrollbackLines();
  TermLine out;
  if (row < 0 || row >= lineCount()) return out;
  if (row < sb) {
    out = scrollback_.at(row);
    out.resize(cols_, blankCell());
    return out;
  }
  out.reserve(cols_);
  for (int c = 0; c < cols_; ++c) {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row - sb, c}, &cell);
    out.push_back(convert(&cell));
  }
  return out;
}

std::string TerminalEmulator::lineText(int row) const {
  return textBetween(CellPos{0, row}, CellPos{cols_ - 1, row});
}

CellPos TerminalEmulator::cursor() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return CellPos{pos.col, pos.row + scrollbackLines()};
}

std::shared_ptr<TermAnchor> TerminalEmulator::createAnchor(CellPos at) {
  auto a = std::make_shared<TermAnchor>();
  a->pos_ = at;
  anchors_.push_back(a);
  return a;
}

std::string TerminalEmulator::textBetween(CellPos a, CellPos b) const {
  if (b.row < a.row || (b.row == a.row && b.col < a.col)) std::swap(a, b);
  std::string out;
  for (int row = std::max(0, a.row); row <= b.row && row < lineCount(); ++row) {
    const TermLine l = line(row);
    const int from = row == a.row ? std::max(0, a.col) : 0;
    const int to = row == b.row ? std::min(b.col, cols_ - 1) : cols_ - 1;
    std::u32string text;
    for (int c = from; c <= to && c < static_cast<int>(l.size()); ++c) {
      if (l[c].width == 0) continue;
      text += l[c].chars.empty() ? std::u32string(U" ") : l[c].chars;
    }
    while (!text.empty() && text.back() == U' ') text.pop_back();
    if (row != std::max(0, a.row)) out += '\n';
    out += toUtf8(text);
  }
  return out;
}

}  // namespace zr
