#pragma once
// A session to a simulated peer over the real core stand-in, for the input
// tests: what the peer received is read back from the stand-in.

#include "input/input_model.h"
#include "input/key_input.h"
#include "session/session_fixture.h"
#include "foundation/state/state_global.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace zr::testing {

class InputSession : public SessionWindow {
protected:
  FFI* ffi = nullptr;
  std::shared_ptr<StateGlobal> state;

  void SetUp() override {
    SessionWindow::SetUp();
    // Wider than the peer's first display: at scale 1 all of it shows.
    root->resize(2100, 1300);
  }
  // Connects to `peer` and waits for its information.
  void connect(const std::string& peer = kWindowsPeer) {
    state = scope->locator().put(std::make_shared<StateGlobal>(scope->get<PlatformFFI>().bind()));
    ffi = &startSession(peer);
    waitConnected(*ffi);
    // The core keeps the input source in its options: every test starts with the module sending keys.
    runFlow(*scope, state->setInputSource(ffi->sessionId, "Input source 2"));
    clearReceived();
  }
  InputModel& input() { return *ffi->inputModel; }

  nlohmann::json peerInput() {
    return coreControl(core, "sim_input", {{"sessionId", ffi->sessionId.toString()}});
  }
  void clearReceived() { coreControl(core, "sim_input_clear", {{"sessionId", ffi->sessionId.toString()}}); }
  // Waits until the peer has received `count` messages of `op` (or longer, then fails), and answers them.
  std::vector<nlohmann::json> received(const std::string& op, size_t count) {
    std::vector<nlohmann::json> out;
    auto read = [&] {
      out.clear();
      const nlohmann::json all = peerInput();
      for (const auto& r : all["received"])
        if (r["op"] == op) out.push_back(r);
      return out.size() >= count;
    };
    EXPECT_TRUE(pumpUntil(read)) << "the peer received " << out.size() << " " << op << " messages, not " << count;
    settle();
    read();
    EXPECT_EQ(out.size(), count);
    return out;
  }
  // The mouse texts the peer received, in order.
  std::vector<std::string> mouseTexts(size_t count) {
    std::vector<std::string> texts;
    for (const auto& r : received("mouse", count)) texts.push_back(r["msg"].get<std::string>());
    return texts;
  }
  std::vector<std::string> pointerTexts(size_t count) {
    std::vector<std::string> texts;
    for (const auto& r : received("pointer", count)) texts.push_back(r["msg"].get<std::string>());
    return texts;
  }
  // Keys as (character, usage, lock bits, down).
  struct SentKey {
    std::string character;
    int usage;
    int locks;
    bool down;
    bool operator==(const SentKey&) const = default;
  };
  std::vector<SentKey> keys(size_t count) {
    std::vector<SentKey> out;
    for (const auto& r : received("key", count))
      out.push_back({r["character"].get<std::string>(), r["usage"].get<int>(), r["lockModes"].get<int>(),
                     r["down"].get<bool>()});
    return out;
  }
  // Nothing of `op` arrives.
  void expectNone(const std::string& op) { received(op, 0); }

  static KeyEvent key(KeyEventType type, uint32_t physical, std::optional<std::string> character = std::nullopt) {
    KeyEvent e;
    e.type = type;
    e.physicalKey = physical;
    e.logicalKey = logicalKeyOf(physical);
    e.character = type == KeyEventType::up ? std::nullopt : std::move(character);
    return e;
  }
  // As the image hook does: the keyboard state follows, then the model.
  void press(const KeyEvent& e) {
    KeyboardState::of(*scope).apply(e);
    input().handleKeyEvent(e);
  }
  void setPermission(const std::string& peer, const std::string& name, bool value) {
    command(peer, "set_permission", {{"name", name}, {"value", value}});
    ASSERT_TRUE(pumpUntil([&] { return ffi->ffiModel->permissions().at(name) == value; }));
  }
};

}  // namespace zr::testing
