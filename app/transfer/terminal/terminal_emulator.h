#pragma once
// The terminal emulator: libvterm parses and keeps the screen; this class keeps
// the scroll-back (libvterm only hands lines over), the anchors that follow lines,
// and the modes libvterm keeps to itself (mouse tracking and its encoding,
// bracketed paste), which a small pre-parser reads from the byte stream. The
// pre-parser also takes the clipboard command OSC 52 and the erase of the saved
// lines (CSI 3 J) out of the stream, so that the layer above can rule on them.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <algorithm>

struct VTerm;
struct VTermScreen;

namespace zr {

struct TermCell {
  std::u32string chars;  // empty for a blank cell
  int width = 1;         // 2 for the first half of a wide character, 0 for its second half
  uint32_t fg = 0;       // ARGB
  uint32_t bg = 0;
  bool defaultFg = true;
  bool defaultBg = true;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool reverse = false;
  bool strike = false;
};
using TermLine = std::vector<TermCell>;

// The saved lines: a ring of rows in one allocation, each cell packed into 12 bytes
// (character and width; foreground and flags; background), so pushing a line costs no
// allocation and a full 10 000-line scroll-back of 80 columns stays under 10 MB. The
// rare cell with combining marks keeps its extra characters in a side table.
class TermScrollback {
public:
  struct Packed {
    uint32_t ch = 0;  // code point (21 bits) | width << 21 | has-extra << 23
    uint32_t fg = 0;  // RGB | flags << 24
    uint32_t bg = 0;  // RGB
  };
  static Packed pack(const TermCell& c, bool* extra);
  static TermCell unpack(const Packed& p);

  // Rows are allocated as lines come, doubling up to `capacity`.
  explicit TermScrollback(int capacity) : capacity_(std::max(capacity, 1)) {}
  int size() const { return count_; }
  size_t bytes() const { return ring_.capacity() * sizeof(Packed) + lengths_.capacity() * sizeof(uint16_t); }
  // Appends a line of `cols` cells, dropping the oldest when full, and hands its cells over to
  // be filled; a cell with combining marks adds them with `setExtra`.
  Packed* append(int cols);
  void setExtra(int col, std::u32string marks);
  // A line of single-width characters (code points below 0x80), each in the style of `style`.
  void pushPlain(std::string_view text, const TermCell& style);
  TermLine at(int row) const;
  TermLine popBack();
  void dropFront(int n);

private:
  int slot(int row) const { return (first_ + row) % rows_; }
  // Re-lays the ring out with `rows` rows of `stride` cells, oldest first.
  void relayout(int rows, int stride);
  int capacity_;
  int rows_ = 0;
  int stride_ = 0;
  int first_ = 0;
  int count_ = 0;
  uint64_t firstSerial_ = 0;  // serial of the oldest line, for the side table's keys
  std::vector<Packed> ring_;
  std::vector<uint16_t> lengths_;
  std::map<std::pair<uint64_t, int>, std::u32string> extras_;
};

enum class MouseMode { none, clickOnly, pressAndRelease, drag, anyMotion };
enum class MouseEncoding { normal, utf8, sgr, urxvt };

// A cell of the current buffer: row 0 is the buffer's first line, scroll-back included.
struct CellPos {
  int col = 0;
  int row = 0;
  bool operator==(const CellPos&) const = default;
};

// Follows its line while lines above it are removed; detached once its own line goes.
class TermAnchor {
public:
  CellPos cell() const { return pos_; }
  bool attached() const { return attached_; }
  void dispose() { attached_ = false; }

private:
  friend class TerminalEmulator;
  CellPos pos_;
  bool attached_ = true;
};

// The colours of the view; the emulator resolves palette indices with them.
struct TermPalette {
  uint32_t foreground = 0xFFCCCCCC;
  uint32_t background = 0xFF1E1E1E;
  uint32_t ansi[16] = {0xFF000000, 0xFFCD3131, 0xFF0DBC79, 0xFFE5E510, 0xFF2472C8, 0xFFBC3FBC,
                       0xFF11A8CD, 0xFFE5E5E5, 0xFF666666, 0xFFF14C4C, 0xFF23D18B, 0xFFF5F543,
                       0xFF3B8EEA, 0xFFD670D6, 0xFF29B8DB, 0xFFFFFFFF};
};

class TerminalEmulator {
public:
  // OSC 52 payloads are cut one character past this, so an oversized one is still seen as such.
  static constexpr size_t kOscPayloadCap = 22369624 + 1;
  // Other commands (titles and the like) are short; a longer one is cut here.
  static constexpr size_t kOtherOscCap = 4096;

  explicit TerminalEmulator(int maxLines = 10000, int rows = 24, int cols = 80);
  virtual ~TerminalEmulator();
  TerminalEmulator(const TerminalEmulator&) = delete;
  TerminalEmulator& operator=(const TerminalEmulator&) = delete;

  // Output of the remote program.
  void write(std::string_view bytes);
  // Text into the output path (typed keys, reports, answers): what onOutput hands on.
  void textInput(std::string_view bytes);
  // Pasted text, wrapped while the program asked for bracketed paste.
  void paste(std::string_view text);
  // Keys: a character or one of libvterm's keys (VTermKey), with its modifier bits.
  void keyChar(uint32_t c, int mods);
  void keyNamed(int vtermKey, int mods);

  std::function<void(std::string_view)> onOutput;
  std::function<void(int cols, int rows, int cellWidth, int cellHeight)> onResize;
  // Operating-system commands the emulator does not handle: the code and the other fields.
  std::function<void(const std::string& code, const std::vector<std::string>& args)> onPrivateOsc;
  std::function<void()> onChanged;

  // The view's size; onResize hears it when the size in cells changed.
  void resize(int cols, int rows, int cellWidth, int cellHeight);
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  int maxLines() const { return maxLines_; }

  MouseMode mouseMode() const { return mouseMode_; }
  MouseEncoding mouseEncoding() const { return encoding_; }
  bool bracketedPasteMode() const { return bracketedPaste_; }
  bool isAltBuffer() const { return altScreen_; }
  std::string title() const { return title_; }

  // Lines of the current buffer: the scroll-back and the screen (the alternate buffer has no scroll-back).
  int lineCount() const;
  int scrollbackLines() const { return altScreen_ ? 0 : scrollback_.size(); }
  // What the saved lines hold in memory.
  size_t scrollbackBytes() const { return scrollback_.bytes(); }
  TermLine line(int row) const;
  std::string lineText(int row) const;
  CellPos cursor() const;  // in buffer rows
  bool cursorVisible() const { return cursorVisible_; }

  std::shared_ptr<TermAnchor> createAnchor(CellPos at);
  // The text from `a` to `b` (either order), inclusive, lines joined by "\n".
  std::string textBetween(CellPos a, CellPos b) const;

  // The reaction to CSI 3 J; the base one removes the saved lines.
  virtual void eraseScrollbackOnly();

protected:
  // Removes the first `n` lines of the scroll-back; anchors follow their lines.
  void removeTopLines(int n);

private:
  friend struct VTermHooks;
  void feed(std::string_view bytes);
  void handleCsi(const std::string& seq);
  void handleOsc(const std::string& body);
  void pushLine(int cols, const void* cells);
  bool popLine(int cols, void* cells);
  TermCell convert(const void* cell) const;
  TermCell blankCell() const;
  void changed();

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int maxLines_;
  int rows_;
  int cols_;
  int cellWidth_ = 0;
  int cellHeight_ = 0;
  TermPalette palette_;
  TermScrollback scrollback_;
  std::vector<std::weak_ptr<TermAnchor>> anchors_;
  MouseMode mouseMode_ = MouseMode::none;
  MouseEncoding encoding_ = MouseEncoding::normal;
  bool bracketedPaste_ = false;
  bool altScreen_ = false;
  bool cursorVisible_ = true;
  std::string title_;

  enum class Pre { ground, esc, csi, osc, oscEsc };
  Pre pre_ = Pre::ground;
  std::string seq_;
  std::string esc_;  // an escape's intermediates
  // The last whole graphic character passed on (its UTF-8 bytes): what a repeat (CSI b) repeats.
  std::string lastGlyph_;
  std::string glyphBegun_;  // the bytes of a character passed on but not yet whole
  void noteGlyph(char b);
  // The UTF-8 character the library's decoder has begun: its first byte and the bytes it still
  // takes (controls and escapes in between leave it begun, as in the library).
  unsigned char utf8Lead_ = 0;
  int utf8Left_ = 0;
  std::string heldUtf8_;  // the begun character's bytes at the end of the last write, not yet given on
  // What libvterm's save and restore of the cursor leave out, kept here: the character
  // sets designated to G0-G3 and the one shifted in, the origin mode and the scroll
  // region's top (for the cursor position report).
  struct Charsets {
    char g[4] = {'B', 'B', 'B', 'B'};
    int gl = 0;
  };
  Charsets charsets_;
  Charsets savedCharsets_;
  bool originMode_ = false;
  int scrollTop_ = 0;
  void restoreCharsets();
  void softReset();
  void keepCursorOnScreen();
  // Before the screen shrinks to `rows`: cuts the rows below the cursor that would otherwise
  // scroll the cursor off the top.
  void cutRowsTheCursorCannotKeep(int rows);

  // Jump scroll: a long run of lines is laid into the scroll-back without libvterm moving its
  // whole screen for every line, and only what stays on the screen goes through libvterm. Only
  // while the result is the same: main screen, no scroll region or side margins, autowrap on,
  // insert off and ASCII in G0. Plain ASCII in the default pen is laid out here; other runs
  // (pen changes, UTF-8) go through a two-row screen of the same width, whose rows scroll off
  // into the scroll-back as the main screen's would.
  bool regionSet_ = false;
  bool autowrap_ = true;
  bool insertMode_ = false;
  bool sideMargins_ = false;
  bool utf8Clean_ = true;     // the last byte libvterm was given left no character half read
  uint64_t pushes_ = 0;       // lines libvterm has pushed into the scroll-back
  int skipPushes_ = 0;        // rows libvterm pushes next that the jump has laid down already
  VTerm* spare_ = nullptr;    // the two-row screen
  bool canJumpScroll(bool plain) const;
  // `text` holds whole lines, each ending in CR LF; `plain`: of printable ASCII only, else also
  // of pen changes and UTF-8 characters from U+00A0.
  void jumpLines(std::string_view text, bool plain);
  void writePlainRows(const std::vector<std::string_view>& lines, size_t from);
  void writeRowsThroughSpare(const std::vector<std::string_view>& lines, size_t from);
  // The first `rows` rows of `screen` (as wide as this one) into the scroll-back.
  void pushScreenRows(VTermScreen* screen, int rows);
  // The pen of `vt` as one pen change.
  static std::string penOf(VTerm* vt);
  // The view's default colours and palette, as every screen here has them.
  void setColours(VTerm* vt) const;
  // Room for one more line, as pushLine makes it (false: the buffer keeps no saved lines).
  bool makeRoom();
};

}  // namespace zr
