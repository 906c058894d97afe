// The key path over the real core stand-in: what the peer receives for held
// modifiers, repeats, lock keys, focus changes and the checks that stop a key.
#include "testing/input_fixture.h"

#include <QKeyEvent>

namespace zr {
namespace {

using testing::InputSession;
using testing::await;
using testing::pumpUntil;
using testing::runFlow;
using T = KeyEventType;
// The peer reports usages without the 0x70000 page, so this key shows up as 4 in the expectations
// below.
constexpr uint32_t kA = 0x70004;

// Starts each test with a connected session and an empty list of received messages. The using
// declarations make protected members public, because the lambdas in the table are not members of
// the fixture.
class KeyPath : public InputSession {
public:
  // For the table of stopping checks.
  using InputSession::ffi;
  using InputSession::setPermission;
  using InputSession::state;
  using SessionWindow::scope;

protected:
  void SetUp() override {
    InputSession::SetUp();
    connect();
    // Lock bits go out with each key, so the zeros expected below need all locks off at the start.
    KeyboardState::of(*scope).setLockStates({});
  }
};

TEST_F(KeyPath, AHeldModifierIsReleasedOnThePeerWhenFocusLeaves) {
  input().enterOrLeave(true);
  press(key(T::down, hid::shiftLeft));
  ASSERT_EQ(keys(1), (std::vector<SentKey>{{"", 0xE1, 0, true}}));
  EXPECT_TRUE(input().shift);
  input().enterOrLeave(false);
  // The count covers all keys since the last clear: index 0 is the press, index 1 the release sent
  // on leaving.
  EXPECT_EQ(keys(2)[1], (SentKey{"", 0xE1, 0, false}));
  EXPECT_FALSE(input().shift);
  EXPECT_TRUE(input().toReleaseKeys().empty());
  // Nothing is left to release a second time.
  input().enterOrLeave(true);
  input().enterOrLeave(false);
  // The helper fails on a surplus message, so asking for two again checks that the second leave
  // sent nothing.
  keys(2);
}

TEST_F(KeyPath, OnlyTheRightAltStillHeldIsReplayed) {
  press(key(T::down, hid::altRight));
  press(key(T::up, hid::altRight));
  input().enterOrLeave(false);
  // Two messages, the press and its own release: the leave added no third one for a key already
  // up.
  keys(2);
  clearReceived();
  press(key(T::down, hid::altRight));
  input().enterOrLeave(false);
  // This time no key-up was pressed in, so the second message can only come from the leave.
  EXPECT_EQ(keys(2), (std::vector<SentKey>{{"", 0xE6, 0, true}, {"", 0xE6, 0, false}}));
}

TEST_F(KeyPath, ReleasingEitherControlKeyClearsTheFlagForLaterMouseMessages) {
  press(key(T::down, hid::controlLeft));
  press(key(T::down, hid::controlRight));
  // The flag is a single one for both sides, so two held Control keys still add one "ctrl" entry.
  EXPECT_EQ(input().modify({{"x", "1"}}).dump(), R"({"x":"1","ctrl":"true"})");
  press(key(T::up, hid::controlRight));
  EXPECT_FALSE(input().ctrl);
  EXPECT_EQ(input().modify({{"x", "1"}}).dump(), R"({"x":"1"})");
  // The other key's slot is still filled and goes out when focus leaves.
  input().enterOrLeave(false);
  // Messages 0 to 2 are the two presses and the right key's release; index 3 is the left key's
  // release from the leave.
  EXPECT_EQ(keys(4)[3], (SentKey{"", 0xE0, 0, false}));
}

TEST_F(KeyPath, ModifierFlagsAreAppendedInTheirFixedOrder) {
  // Set by hand, since pressing a Windows key does not raise this flag.
  input().command = true;
  press(key(T::down, hid::altLeft));
  press(key(T::down, hid::shiftRight));
  press(key(T::down, hid::controlLeft));
  // The keys went down as Alt, Shift, Control, yet come out as ctrl, shift, alt. Comparing the
  // dumped text checks the order as well as the values.
  EXPECT_EQ(input().modify({{"type", "down"}, {"buttons", "left"}}).dump(),
            R"({"type":"down","buttons":"left","ctrl":"true","shift":"true","alt":"true","command":"true"})");
}

TEST_F(KeyPath, ARepeatingKeySendsADownPerRepeatAndOneUp) {
  press(key(T::down, kA, "a"));
  press(key(T::repeat, kA, "a"));
  press(key(T::repeat, kA, "a"));
  press(key(T::up, kA));
  // The peer sees no separate repeat kind, just further downs. The key-up has an empty character
  // because the key helper drops it for releases.
  EXPECT_EQ(keys(4), (std::vector<SentKey>{{"a", 4, 0, true}, {"a", 4, 0, true}, {"a", 4, 0, true}, {"", 4, 0, false}}));
}

TEST_F(KeyPath, LockBitsTravelWithEveryKey) {
  struct Case {
    LockStates locks;
    int bits;
  };
  // The three locks weigh 2, 4 and 8 in field order, so the first row gives 2 + 4 = 6 and all
  // three give 14.
  const Case cases[] = {{{true, true, false}, 6}, {{true, false, false}, 2}, {{false, true, false}, 4},
                        {{false, false, true}, 8}, {{true, true, true}, 14}, {{false, false, false}, 0}};
  for (const auto& c : cases) {
    KeyboardState::of(*scope).setLockStates(c.locks);
    EXPECT_EQ(input().buildLockModes(), c.bits);
  }
  // The last table row left all locks off, so they are set again before real keys are sent.
  KeyboardState::of(*scope).setLockStates({true, true, false});
  press(key(T::down, kA, "A"));
  press(key(T::up, kA));
  EXPECT_EQ(keys(2), (std::vector<SentKey>{{"A", 4, 6, true}, {"", 4, 6, false}}));
}

TEST_F(KeyPath, TheWindowsKeyNeverReachesThePeer) {
  press(key(T::down, hid::metaLeft));
  press(key(T::down, kA, "a"));
  press(key(T::up, kA));
  press(key(T::up, hid::metaLeft));
  press(key(T::down, hid::metaRight));
  press(key(T::up, hid::metaRight));
  // Four Windows key events were pressed in as well; only the two of the A key arrive, and with no
  // trace of the modifier.
  EXPECT_EQ(keys(2), (std::vector<SentKey>{{"a", 4, 0, true}, {"", 4, 0, false}}));
  EXPECT_FALSE(input().command);
}

// The checks that stop a key before it is sent.
struct Stop {
  const char* name;
  // Runs after the session is connected and before the first key, so it changes a live session.
  std::function<void(KeyPath&)> arrange;
};

// Combines the connected fixture with one table row per run, so each check is tried alone on a
// fresh session.
class KeyStops : public KeyPath, public ::testing::WithParamInterface<Stop> {};

TEST_P(KeyStops, NoKeyReachesThePeer) {
  GetParam().arrange(*this);
  press(key(T::down, kA, "a"));
  press(key(T::up, kA));
  press(key(T::down, hid::shiftLeft));
  // Shift is still down at this point. A stopped key must not leave a release behind either, so
  // leaving has to send nothing.
  input().enterOrLeave(false);
  expectNone("key");
}

// The last argument names each run after its row, as in NoKeyReachesThePeer/viewOnly, so names
// must be unique and valid in a test name.
INSTANTIATE_TEST_SUITE_P(
    Every, KeyStops,
    ::testing::Values(
        Stop{"viewOnly", [](KeyPath& t) { t.ffi->ffiModel->setViewOnly(testing::kWindowsPeer, true); }},
        Stop{"camera", [](KeyPath& t) { t.ffi->connType = ConnType::viewCamera; }},
        Stop{"otherInputSource",
             [](KeyPath& t) {
               testing::runFlow(*t.scope, t.state->setInputSource(t.ffi->sessionId, "Input source 1"));
             }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyPath, AnotherInputSourceLeavesTheKeyboardToTheCore) {
  testing::runFlow(*scope, state->setInputSource(ffi->sessionId, "Input source 1"));
  input().enterOrLeave(true);
  // Entering shows at once in the core's state, while "current" may need the event loop to run,
  // hence the wait.
  EXPECT_TRUE(peerInput()["entered"]);
  EXPECT_TRUE(pumpUntil([&] { return peerInput()["current"] == true; }));
  input().enterOrLeave(false);
  EXPECT_FALSE(peerInput()["entered"]);
}

TEST_F(KeyPath, TheStandInRefusesAndCountsKeysWithoutControl) {
  setPermission(testing::kWindowsPeer, "keyboard", false);
  auto& bind = scope->get<PlatformFFI>().bind();
  // Calls the bridge directly, past the input model, so the refusal seen here is the core's own.
  // Keys and mouse messages share one counter, which makes it 2.
  EXPECT_THROW(testing::await(bind.sessionHandleFrondKeyEvent(ffi->sessionId, "a", 4, 0, true)), std::exception);
  EXPECT_THROW(testing::await(bind.sessionSendMouse(ffi->sessionId, R"({"x":"1","y":"1"})")), std::exception);
  EXPECT_EQ(peerInput()["refused"], 2);
  expectNone("key");
}

// Without control the keys still go to the core, which refuses them: the peer gets none,
// and the key-ups that release held keys are not held back by the module.
TEST_F(KeyPath, WithoutControlTheCoreRefusesEveryKeyIncludingTheReleases) {
  setPermission(testing::kWindowsPeer, "keyboard", false);
  press(key(T::down, hid::shiftLeft));
  press(key(T::down, kA, "A"));
  EXPECT_TRUE(input().shift) << "the held modifier is still booked";
  input().enterOrLeave(false);
  EXPECT_FALSE(input().shift);
  // Shift down, A down, and the Shift up of the release list.
  EXPECT_TRUE(pumpUntil([&] { return peerInput()["refused"] == 3; })) << peerInput().dump();
  // The exit below does nothing unless the mode is on, so it is switched on first.
  input().relativeMouseMode.set(true);
  input().exitRelativeMouseModeWithKeyRelease();
  // The eight modifier key-ups by name, besides the mode's own marker.
  EXPECT_TRUE(pumpUntil([&] { return peerInput()["refused"] >= 3 + 8; })) << peerInput().dump();
  expectNone("key");
  expectNone("input_key");
}

TEST_F(KeyPath, ExitingRelativeModeReleasesEveryModifierByName) {
  // The mode is still off here, so the call must send nothing.
  input().exitRelativeMouseModeWithKeyRelease();
  expectNone("input_key");
  press(key(T::down, hid::controlLeft));
  input().relativeMouseMode.set(true);
  input().exitRelativeMouseModeWithKeyRelease();
  std::vector<std::string> names;
  // Only the left Control key is held, yet both sides of all four modifiers are released, in this
  // fixed order.
  for (const auto& r : received("input_key", 8)) {
    names.push_back(r["name"]);
    EXPECT_FALSE(r["down"]);
    EXPECT_FALSE(r["press"]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Control_L", "Control_R", "Alt_L", "Alt_R", "Shift_L", "Shift_R",
                                             "Meta_L", "Meta_R"}));
  EXPECT_FALSE(input().ctrl);
  EXPECT_FALSE(input().relativeMouseMode());
}

// A stand-in for the shortcut layer: records what the key path asks of it.
class RecordingShortcuts : public LocalShortcutHooks {
public:
  // Belongs to the test, which reads it after the hooks have moved into the model; the recorder
  // must not log once it is gone.
  std::vector<std::string>* log;
  // Stays as set until the test changes it, unlike the two answers below, which are used up by the
  // first call that reads them.
  bool consume = false;
  bool pending = false;
  std::vector<uint32_t> restore;
  explicit RecordingShortcuts(std::vector<std::string>* l) : log(l) {}
  bool tryDispatch(const KeyEvent&) override {
    log->push_back("tryDispatch");
    return consume;
  }
  void tryDispatchViewOnly(const KeyEvent&) override { log->push_back("viewOnly"); }
  bool resumeModifiersAfterViewOnly(uint32_t, const std::set<uint32_t>&) override {
    log->push_back("resume");
    // Gives the prepared answer once and then false, so a later key does not resume the modifiers
    // again.
    return std::exchange(pending, false);
  }
  std::vector<uint32_t> takeModifiersToRestore(const KeyEvent&, const std::set<uint32_t>&) override {
    log->push_back("restore");
    return std::exchange(restore, {});
  }
  void clear() override { log->push_back("clear"); }
};

TEST_F(KeyPath, TheShortcutLayerMeetsEveryKeyAtItsSteps) {
  std::vector<std::string> log;
  auto hooks = std::make_unique<RecordingShortcuts>(&log);
  // The model takes ownership in the next call; this pointer stays for changing the answers
  // between keys.
  RecordingShortcuts* shortcuts = hooks.get();
  input().setLocalShortcuts(std::move(hooks));

  // Modifiers still held after a view-only shortcut go down on the peer before the next key.
  press(key(T::down, hid::controlLeft));
  keys(1);
  clearReceived();
  log.clear();
  shortcuts->pending = true;
  shortcuts->restore = {hid::controlLeft};
  // Puts the flag out of step with the Control key that is still held, so the check after the next
  // key can only pass if the modifier was restored.
  input().ctrl = false;
  press(key(T::down, kA, "a"));
  EXPECT_TRUE(input().ctrl);
  // Control has to arrive before the letter, or the peer would take a plain "a" instead of the
  // combination.
  EXPECT_EQ(keys(2), (std::vector<SentKey>{{"", 0xE0, 0, true}, {"a", 4, 0, true}}));
  EXPECT_EQ(log, (std::vector<std::string>{"tryDispatch", "resume", "restore"}));

  // A key the dispatcher takes goes nowhere.
  log.clear();
  shortcuts->consume = true;
  press(key(T::up, kA));
  // Neither the resume nor the restore step was reached: a consumed key ends at the dispatcher.
  EXPECT_EQ(log, (std::vector<std::string>{"tryDispatch"}));
  shortcuts->consume = false;

  // Closing the session clears the dispatcher.
  log.clear();
  runClose(*ffi);
  EXPECT_EQ(log, (std::vector<std::string>{"clear"}));
}

TEST(KeyInput, TheToolkitsKeysBecomeUsagesWithTheirCharacter) {
  struct Case {
    QEvent::Type type;
    int key;
    quint32 scan;
    QString text;
    bool repeat;
    std::optional<KeyEventType> kind;
    // Expected physical key, page included: unlike the peer's reports, 0x70004 is not shortened to
    // 4 here.
    uint32_t usage;
    std::optional<std::string> character;
  };
  // Scan code 38 less 8 is evdev 30, the A key. Qt uses one key code for both Shift keys, so only
  // scan code 62 shows that it is the right one. The exclamation mark maps to the key it shares
  // with the digit 1.
  const Case cases[] = {
      // X key codes are evdev codes plus 8.
      {QEvent::KeyPress, Qt::Key_A, 38, "a", false, T::down, 0x70004, "a"},
      {QEvent::KeyPress, Qt::Key_Shift, 62, "", false, T::down, hid::shiftRight, std::nullopt},
      {QEvent::KeyPress, Qt::Key_Control, 105, "", false, T::down, hid::controlRight, std::nullopt},
      {QEvent::KeyPress, Qt::Key_A, 38, "a", true, T::repeat, 0x70004, "a"},
      {QEvent::KeyRelease, Qt::Key_A, 38, "a", false, T::up, 0x70004, std::nullopt},
      // Control characters produce none.
      {QEvent::KeyPress, Qt::Key_Return, 36, "\r", false, T::down, 0x70028, std::nullopt},
      {QEvent::KeyPress, Qt::Key_A, 38, QString(QChar(1)), false, T::down, 0x70004, std::nullopt},
      // Without a native scan code the key code is mapped.
      {QEvent::KeyPress, Qt::Key_Exclam, 0, "!", false, T::down, 0x7001E, "!"},
      {QEvent::KeyPress, Qt::Key_Backspace, 0, "\b", false, T::down, 0x7002A, std::nullopt},
      {QEvent::KeyPress, Qt::Key_F5, 0, "", false, T::down, 0x7003E, std::nullopt},
  };
  for (const auto& c : cases) {
    QKeyEvent qe(c.type, c.key, Qt::NoModifier, c.scan, 0, 0, c.text, c.repeat);
    auto e = keyEventFromQt(qe, 42);
    ASSERT_TRUE(e) << c.key;
    // The kind is read without a check, so each row must set it.
    EXPECT_EQ(e->type, *c.kind) << c.key;
    EXPECT_EQ(e->physicalKey, c.usage) << c.key;
    EXPECT_EQ(e->character, c.character) << c.key;
    EXPECT_EQ(e->timeStampMs, 42);
  }
  // The release that auto-repeat sends before each repeat is no release.
  QKeyEvent between(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, 38, 0, 0, "a", true);
  // Dropping it keeps a held key as one down, its repeats and one up, instead of a release before
  // every repeat.
  EXPECT_FALSE(keyEventFromQt(between, 0));
  // With neither a scan code nor a known key code there is no usage to send, so the result is
  // empty.
  QKeyEvent unknown(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, 0, 0, 0, "", false);
  EXPECT_FALSE(keyEventFromQt(unknown, 0));
}

TEST(KeyInput, TheKeyboardStateFollowsHeldKeysAndLockToggles) {
  KeyboardState k;
  auto ev = [](KeyEventType t, uint32_t p) {
    KeyEvent e;
    e.type = t;
    e.physicalKey = p;
    e.logicalKey = logicalKeyOf(p);
    return e;
  };
  k.apply(ev(T::down, hid::capsLock));
  // A repeat must not toggle the lock: if it did, this second event would switch Caps Lock off
  // again.
  k.apply(ev(T::repeat, hid::capsLock));
  k.apply(ev(T::up, hid::capsLock));
  k.apply(ev(T::down, hid::numLock));
  k.apply(ev(T::down, hid::controlRight));
  EXPECT_EQ(k.lockStates(), (LockStates{true, true, false}));
  EXPECT_TRUE(k.isControlPressed());
  // Caps Lock was released and is gone from the set; Num Lock is still held, although its lock
  // already took effect on the press.
  EXPECT_EQ(k.physicalKeysPressed(), (std::set<uint32_t>{hid::numLock, hid::controlRight}));
  k.apply(ev(T::up, hid::controlRight));
  EXPECT_FALSE(k.isControlPressed());
  k.clearPressed();
  EXPECT_TRUE(k.physicalKeysPressed().empty());
  // Clearing forgets held keys only. Locks outlast a focus change, so both stay on.
  EXPECT_EQ(k.lockStates(), (LockStates{true, true, false}));
}

}  // namespace
}  // namespace zr
