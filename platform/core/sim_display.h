#pragma once
// Simulated displays of a peer: each renders a desktop-like picture at its own
// size at a steady rate, either into a frame that waits for the module to take
// it (paced by `session_next_rgba`) or straight into the texture the module
// registered; the peer's cursor shapes and pointer moves go out as a real peer
// sends them.

#include "core.h"

#include <corvidex/texture_abi.h>

#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <set>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace cvx::core {

struct CoreState;

struct DisplayRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The "displays" text of "peer_info" and "sync_peer_info" for these displays.
std::string displaysText(const std::vector<DisplayRect>& displays);
// The rectangles of a "displays" list of objects with "x", "y", "width", "height".
std::vector<DisplayRect> displayRects(const Json& displays);

// What the controlling side did to one display: where its pointer is (display
// pixels) with the button held or not, and the text typed so far (first display).
struct SimControl {
  std::optional<std::pair<int, int>> pointer;
  bool pressed = false;
  std::string text;
  // A screen the peer shows over its whole desktop: "locked", "sas" (the secure
  // attention screen after Ctrl+Alt+Del) or none.
  std::string screen;
  // The picture quality the controller asked for: the side of the blocks the picture is
  // made of (1: every pixel), and the label the peer shows for it (empty: none).
  int blockSize = 1;
  std::string qualityLabel;
  // The peer's own screen is blank (privacy mode): the controller sees a banner saying so.
  bool privacy = false;
};

// Renders one picture of a simulated desktop into `rgba` (width * height * 4 bytes).
// `frame` moves the clock and the pointer.
// `background` (same size, may be null) is the picture's fixed part, made once per size.
// `bgra` draws the bytes in B, G, R, A order, as textures take them.
// With `control` the pointer is the controller's (none: not on this display) and typed text shows.
void renderDesktop(uint8_t* rgba, int width, int height, int displayIndex, uint64_t frame, int64_t nowMs,
                   const uint8_t* background = nullptr, bool bgra = false, const SimControl* control = nullptr);
// Where the typed text box lies on the first display.
struct SimTextBox {
  int x, y, width, height;
};
SimTextBox simTextBox(int width, int height);
std::vector<uint8_t> renderBackground(int width, int height, int displayIndex, bool bgra = false);
// Renders one picture of a simulated peer's camera `cameraIndex`: a room with a person
// who moves, a "CAM n" label, a blinking dot and the clock; nothing like its desktop.
// `look` (from the peer's id) gives each peer's room and person colours of their own.
void renderCamera(uint8_t* rgba, int width, int height, int cameraIndex, uint64_t frame, int64_t nowMs,
                  bool bgra = false, uint32_t look = 0);
// Where the simulated peer's pointer is on its first display at a tick.
std::pair<int, int> simPointer(int width, int height, uint64_t tick);

// A cursor shape of the simulated peer: RGBA pixels, rows top to bottom.
struct SimCursorShape {
  std::string id;
  int hotx = 0;
  int hoty = 0;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> colors;
};
// The shapes every simulated peer uses; one is wider than a native cursor may be.
const std::vector<SimCursorShape>& simCursorShapes();

// The memory of one waiting frame. Once the module has taken the frame its pages go
// back to the system, so that between frames the core holds none of a display's
// picture: the module's copy is the only one. The mapping stays, so the next frame
// of the same size needs no new one; a read after the release sees zeros, never freed memory.
class FrameMemory {
public:
  FrameMemory() = default;
  FrameMemory(FrameMemory&& other) noexcept;
  FrameMemory& operator=(FrameMemory&& other) noexcept;
  FrameMemory(const FrameMemory&) = delete;
  FrameMemory& operator=(const FrameMemory&) = delete;
  ~FrameMemory();

  // Makes it `bytes` long; its content is unspecified afterwards. False when the system has no memory.
  bool resize(size_t bytes);
  void release();
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;
};

class SimDisplays {
public:
  static SimDisplays& instance();

  // The displays that sessions to this peer show; without a call, one 1920 x 1080 display.
  void setPeerDisplays(const std::string& peerId, std::vector<DisplayRect> displays);
  std::vector<DisplayRect> peerDisplays(const std::string& peerId);
  // Whether displays were given for this peer (a peer outside the simulated table that a test draws).
  bool hasPeerDisplays(const std::string& peerId);

  // A session's stream opened (with the peer's displays, else those kept for the
  // peer) / the session closed.
  // A held session keeps its displays (and the textures registered for them) but draws
  // nothing and sends no pointer moves until `release`: a connection still at its peer's gate.
  // A camera session's displays show the peer's cameras, and it has no pointer.
  void open(const std::string& sessionId, const std::string& peerId,
            std::optional<std::vector<DisplayRect>> displays = std::nullopt, bool held = false, bool camera = false);
  void release(const std::string& sessionId);
  // The displays the session shows on the frame path (the first one at the start);
  // a display with a registered texture draws into it whatever this says.
  void show(const std::string& sessionId, const std::vector<int32_t>& displays);
  // What `show` said last, lowest first; empty for a session it does not know.
  std::vector<int32_t> shown(const std::string& sessionId);
  // The peer's displays changed: sizes apply from the next frame, added displays
  // start drawing, removed ones stop.
  void setDisplays(const std::string& sessionId, const std::vector<DisplayRect>& displays);
  void close(const std::string& sessionId);
  void closeAll();

  // The frame path: the frame waiting for the module (valid until `next`), its size
  // in bytes (0 when none waits), and the module's word that it took the frame.
  uint64_t frameSize(const std::string& sessionId, int display);
  const uint8_t* frame(const std::string& sessionId, int display);
  void next(const std::string& sessionId, int display);

  // The texture path: pointer 0 stops drawing into that display's texture of that
  // kind; once this returns, the core no longer touches the old texture.
  void registerTexture(const std::string& sessionId, int display, uint64_t pointer, bool gpu);

  // A resolution change of one display: frames take the new size from the next one,
  // and the peer announces it with "sync_peer_info".
  void resize(const std::string& sessionId, int display, int width, int height);

  // A picture of one display of the session as it is now (RGBA), none for an unknown one.
  struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
  };
  std::optional<Picture> snapshot(const std::string& sessionId, int display);

  std::optional<SimCursorShape> cursorShape(const std::string& sessionId, const std::string& id);

  // Input of the controlling side. Once it moves the pointer, the peer's own user
  // lets go of the mouse: the pointer stays where the controller put it and the
  // peer reports no moves of its own.
  void pointerTo(const std::string& sessionId, int x, int y);
  void pointerBy(const std::string& sessionId, int dx, int dy);
  void button(const std::string& sessionId, bool down);
  // A key with the character it types (empty for none) and its HID usage.
  void key(const std::string& sessionId, const std::string& character, int usage, bool down);
  // What the peer shows over its desktop ("locked", "sas" or ""), for every session to
  // it; with `forMs` the screen goes again after that long.
  void setPeerScreen(const std::string& peerId, const std::string& screen, int64_t forMs = 0);
  std::string peerScreen(const std::string& peerId);
  // The picture quality and privacy mode of one session, from its next frame.
  void setQuality(const std::string& sessionId, int blockSize, std::string label);
  void setPrivacy(const std::string& sessionId, bool on);
  // {"pointer": [x, y] or null, "pressed", "text", "screen"}.
  Json control(const std::string& sessionId);

  // Frames made so far for a display, by path (tests and benchmarks).
  Json stats(const std::string& sessionId);
  void setFrameInterval(int ms);
  // Whether the user asked for texture rendering; sessions that show several displays
  // at once use textures in any case.
  void setUseTextures(std::function<bool()> f) { useTextures_ = std::move(f); }

  // Pictures made elsewhere (another product's desktop) that a session's displays
  // show in place of their own drawing: the source fills `out` (width * height * 4
  // bytes, B, G, R, A when `bgra`) and answers false when it has nothing new.
  using Source = std::function<bool(int display, int width, int height, bool bgra, std::vector<uint8_t>& out)>;
  void setSource(const std::string& sessionId, Source source);

  // Ends the drawing thread; sessions opened later draw nothing.
  void stopThread();
  ~SimDisplays();

private:
  SimDisplays();
  struct Display {
    DisplayRect rect;
    std::optional<std::pair<int, int>> pendingSize;
    FrameMemory waiting;           // the frame the module may read
    bool waits = false;            // `waiting` holds a frame not yet taken
    std::vector<uint8_t> sourced;  // a picture from elsewhere, on its way into a texture
    CvxTexture* pixel = nullptr;
    CvxTexture* gpu = nullptr;
    int shownKind = -1;  // 0 pixel buffer, 1 GPU, -1 none yet
    uint64_t frames = 0;
    uint64_t textureFrames = 0;
  };
  struct Session {
    std::string peerId;
    std::vector<Display> displays;
    uint64_t tick = 0;
    size_t cursorIndex = 0;
    std::set<int> shown{0};
    // Peer coordinates of the controller's pointer; none while the peer's user moves it.
    std::optional<std::pair<int, int>> controlled;
    bool pressed = false;
    std::string typed;
    bool held = false;
    bool camera = false;
    // Frames a module may still read after the session's displays opened again (a moved
    // tab): they stay until the session closes.
    std::vector<FrameMemory> retired;
    int blockSize = 1;
    std::string qualityLabel;
    bool privacy = false;
  };
  SimControl controlFor(const Session& s, size_t display) const;
  void run();
  void tickSession(const std::string& id, Session& s, int64_t now, bool useTextures);
  void post(const std::string& sessionId, const Value& item);

  const std::vector<uint8_t>& background(int width, int height, int index, bool bgra);
  std::map<std::tuple<int, int, int>, std::vector<uint8_t>> backgrounds_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, std::vector<DisplayRect>> peerDisplays_;
  struct PeerScreen {
    std::string screen;
    int64_t untilMs = 0;  // 0: until changed
  };
  std::map<std::string, PeerScreen> peerScreens_;
  std::string screenOf(const std::string& peerId) const;
  std::map<std::string, Session> sessions_;
  std::map<std::string, Source> sources_;
  std::function<bool()> useTextures_;
  int intervalMs_ = 33;
  bool intervalChanged_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

void registerDisplayHandlers(Core& core, CoreState& s);

}  // namespace cvx::core
