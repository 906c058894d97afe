#pragma once
// A session to a simulated peer over the real core stand-in, for the input
// tests: what the peer received is read back from the stand-in.

#include "input/input_model.h"
#include "input/key_input.h"
#include "testing/session_fixture.h"
#include "foundation/state/state_global.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zr::testing {

class InputSession : public SessionWindow {
protected:
  FFI* ffi = nullptr;
  std::shared_ptr<StateGlobal> state;

  void SetUp() override;
  // Connects to `peer` and waits for its information.
  void connect(const std::string& peer = kWindowsPeer);
  InputModel& input();

  nlohmann::json peerInput();
  void clearReceived();
  // Waits until the peer has received `count` messages of `op` (or longer, then fails), and answers them.
  // Once the window is at rest no more of them are on their way, so a count above `count` shows too.
  std::vector<nlohmann::json> received(const std::string& op, size_t count);
  // The mouse texts the peer received, in order.
  std::vector<std::string> mouseTexts(size_t count);
  std::vector<std::string> pointerTexts(size_t count);
  // Keys as (character, usage, lock bits, down).
  struct SentKey {
    std::string character;
    int usage;
    int locks;
    bool down;
    bool operator==(const SentKey&) const = default;
  };
  std::vector<SentKey> keys(size_t count);
  // Nothing of `op` arrives.
  void expectNone(const std::string& op);

  static KeyEvent key(KeyEventType type, uint32_t physical, std::optional<std::string> character = std::nullopt);
  // As the image hook does: the keyboard state follows, then the model.
  void press(const KeyEvent& e);
  void setPermission(const std::string& peer, const std::string& name, bool value);
};

}  // namespace zr::testing
