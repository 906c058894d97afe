/*
 * Opens a session to a simulated peer, feeds input to its model and reads back from the core what
 * the peer got. connect() must come before the helpers that use the session, because it sets the
 * ffi pointer they go through. Reading runs from peerInput() through received(), which waits and
 * filters by op, to the helpers that turn the records into texts or keys.
 */
#include "testing/input_fixture.h"

namespace zr::testing {

void InputSession::SetUp() {
  SessionWindow::SetUp();
  // Wider than the peer's first display: at scale 1 all of it shows.
  root->resize(2100, 1300);
}

void InputSession::connect(const std::string& peer) {
  state = scope->locator().put(std::make_shared<StateGlobal>(scope->get<PlatformFFI>().bind()));
  ffi = &startSession(peer);
  waitConnected(*ffi);
  // The core keeps the input source in its options: every test starts with the module sending keys.
  runFlow(*scope, state->setInputSource(ffi->sessionId, "Input source 2"));
  // What the peer got while connecting must not count towards the numbers a test expects.
  clearReceived();
}

InputModel& InputSession::input() { return *ffi->inputModel; }

nlohmann::json InputSession::peerInput() {
  return coreControl(core, "sim_input", {{"sessionId", ffi->sessionId.toString()}});
}

void InputSession::clearReceived() { coreControl(core, "sim_input_clear", {{"sessionId", ffi->sessionId.toString()}}); }

std::vector<nlohmann::json> InputSession::received(const std::string& op, size_t count) {
  std::vector<nlohmann::json> out;
  // The list is rebuilt on each poll, since the core answers the whole record each time and
  // appending would count messages twice.
  auto read = [&] {
    out.clear();
    const nlohmann::json all = peerInput();
    for (const auto& r : all["received"])
      if (r["op"] == op) out.push_back(r);
    return out.size() >= count;
  };
  EXPECT_TRUE(pumpUntil(read)) << "the peer received " << out.size() << " " << op << " messages, not " << count;
  EXPECT_TRUE(rest()) << "the window did not come to rest";
  // Messages that came in during the rest show up only in a second read: with a count of 2 and a
  // late third message, the size is 3 and the check below fails.
  read();
  EXPECT_EQ(out.size(), count);
  return out;
}

std::vector<std::string> InputSession::mouseTexts(size_t count) {
  std::vector<std::string> texts;
  for (const auto& r : received("mouse", count)) texts.push_back(r["msg"].get<std::string>());
  return texts;
}

std::vector<std::string> InputSession::pointerTexts(size_t count) {
  std::vector<std::string> texts;
  for (const auto& r : received("pointer", count)) texts.push_back(r["msg"].get<std::string>());
  return texts;
}

std::vector<InputSession::SentKey> InputSession::keys(size_t count) {
  std::vector<SentKey> out;
  for (const auto& r : received("key", count))
    out.push_back({r["character"].get<std::string>(), r["usage"].get<int>(), r["lockModes"].get<int>(),
                   r["down"].get<bool>()});
  return out;
}

void InputSession::expectNone(const std::string& op) { received(op, 0); }

KeyEvent InputSession::key(KeyEventType type, uint32_t physical, std::optional<std::string> character) {
  KeyEvent e;
  e.type = type;
  e.physicalKey = physical;
  e.logicalKey = logicalKeyOf(physical);
  // A release carries no character, even when the caller passes one.
  e.character = type == KeyEventType::up ? std::nullopt : std::move(character);
  return e;
}

void InputSession::press(const KeyEvent& e) {
  KeyboardState::of(*scope).apply(e);
  input().handleKeyEvent(e);
}

void InputSession::setPermission(const std::string& peer, const std::string& name, bool value) {
  command(peer, "set_permission", {{"name", name}, {"value", value}});
  // The change comes back through the event loop, so the test goes on only once the session's
  // model shows it.
  ASSERT_TRUE(pumpUntil([&] { return ffi->ffiModel->permissions().at(name) == value; }));
}

}  // namespace zr::testing
