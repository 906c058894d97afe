// The toolbar's Chat menu and voice-call button against a simulated peer.
#include "foundation/services/audio_inputs.h"
#include "foundation/ui/future_builder.h"
#include "remote/remote_toolbar.h"
#include "remote/toolbar_buttons.h"
#include "remote/toolbar_chat_menus.h"
#include "remote/toolbar_state.h"
#include "session/placeholder_models.h"
#include "testing/pump.h"
#include "testing/session_fixture.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace zr {
namespace {

using namespace zr::testing;

// Answers its devices (two unless told otherwise) and records the choice, as the chat layer's
// chooser would store it.
class FakeInputs : public AudioInputs {
public:
  // Notes the two flags before answering, so a test can check both how often and for whom the
  // devices were asked. The current device stays "System Sound" even when the list has been
  // emptied.
  QCoro::Task<AudioDevicesInfo> getDevicesInfo(bool isCm, bool isVoiceCall) override {
    asked.emplace_back(isCm, isVoiceCall);
    co_return AudioDevicesInfo{devices, "System Sound"};
  }
  std::vector<std::string> devices{"System Sound", "Headset"};
  // Keeps voice-call choices only. A choice made with the flag unset leaves the list empty and so
  // fails the test that expects "Headset".
  void choose(std::string device, bool, bool isVoiceCall) override {
    if (isVoiceCall) chosen.push_back(std::move(device));
  }
  std::vector<std::pair<bool, bool>> asked;
  std::vector<std::string> chosen;
};

// Drives the toolbar with mouse clicks while the session runs against the simulated peer. The
// tests that build a toolbar delete it themselves before they take the session out of the locator,
// because the toolbar refers to both the session and the toolbar state.
class ToolbarChat : public SessionWindow {
protected:
  // A null widget fails the test here, but the assertion leaves only this helper and the test body
  // goes on. Pending events are handled before returning, so that the click's queued effects are
  // in place.
  void click(QWidget* w) {
    ASSERT_TRUE(w);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    QCoreApplication::processEvents();
  }
  // Finds an entry by its exact "text" property. A missing menu or entry gives null, which lets
  // callers poll for entries that arrive later and makes click() fail on one that never came.
  QWidget* item(toolbar::ToolbarMenu* menu, const std::string& text) {
    if (!menu) return nullptr;
    for (QWidget* w : menu->items())
      if (w->property("text").toString().toStdString() == text) return w;
    return nullptr;
  }
  // No button reads as an empty string, so a wait for "Waiting" or "Voice call" just keeps polling
  // until the button is there.
  std::string shownTooltip(RemoteToolbar* bar) {
    auto* b = bar->voiceCallButton()->button();
    return b ? b->tooltipKey() : std::string();
  }
  // The shown toolbar of a session to the Windows peer, in a window whose sound input chooser
  // is `inputs`; the session is the last of `sessions`.
  RemoteToolbar* toolbarWith(const std::shared_ptr<FakeInputs>& inputs) {
    scope->locator().put<AudioInputs>(inputs);
    FFI& ffi = startSession(kWindowsPeer);
    waitConnected(ffi);
    // The menus look the session up by the peer's id, and without this entry their getters would
    // answer no items.
    scope->locator().put(sessions.back(), ffi.id);
    state = std::make_unique<ToolbarState>(*scope);
    auto* bar = new RemoteToolbar(kWindowsPeer, ffi, *state, {}, {}, {}, root);
    bar->show();
    return bar;
  }
  std::unique_ptr<ToolbarState> state;
};

TEST_F(ToolbarChat, TextChatSelectsTheSessionsOwnConversationAndToggles) {
  FFI& ffi = startSession(kWindowsPeer);
  waitConnected(ffi);
  scope->locator().put(sessions.back(), ffi.id);
  ToolbarState state(*scope);
  auto* bar = new RemoteToolbar(kWindowsPeer, ffi, state, {}, {}, {}, root);
  bar->show();
  // The second round shows that the conversation is selected again at each click, not only the
  // first time, so both calls are expected twice.
  for (int i = 0; i < 2; ++i) {
    click(bar->chatButton());
    click(item(bar->chatButton()->menu(), "Text chat"));
  }
  const auto& got = ffi.chatModel->received;
  EXPECT_EQ(std::count(got.begin(), got.end(), "changeCurrentKey " + std::string(kWindowsPeer) + " -1"), 2);
  EXPECT_EQ(std::count(got.begin(), got.end(), "toggleChatOverlay"), 2);
  // The toolbar goes first, while the session and the local state it was given still stand.
  delete bar;
  scope->locator().remove<FFI>(ffi.id);
}

// Keeps where the chat window was asked to open.
class PlacedChat : public ChatEvents {
public:
  // The chat model takes ownership of this object, so the places go into a vector the test keeps.
  explicit PlacedChat(std::vector<std::optional<QPointF>>& at) : at_(at) {}
  void receive(int, const std::string&) override {}
  void changeCurrentKey(const std::string&, int) override {}
  void toggleChatOverlay(std::optional<QPointF> chatInitPos) override { at_.push_back(chatInitPos); }
  void resetClientMode() override {}
  void close() override {}

private:
  std::vector<std::optional<QPointF>>& at_;
};

TEST_F(ToolbarChat, TheChatWindowOpensAtTheChatButtonJustBelowItsTop) {
  FFI& ffi = startSession(kWindowsPeer);
  waitConnected(ffi);
  scope->locator().put(sessions.back(), ffi.id);
  std::vector<std::optional<QPointF>> at;
  ffi.chatModel->install(std::make_unique<PlacedChat>(at));
  ToolbarState state(*scope);
  auto* bar = new RemoteToolbar(kWindowsPeer, ffi, state, {}, {}, {}, root);
  // Moves the bar off the origin, so that a place taken in the bar's own coordinates would differ
  // from one in the window's.
  bar->move(150, 30);
  bar->show();
  click(bar->chatButton());
  click(item(bar->chatButton()->menu(), "Text chat"));
  ASSERT_EQ(at.size(), 1u);
  ASSERT_TRUE(at[0]);
  const QPoint corner = bar->chatButton()->mapTo(bar->chatButton()->window(), QPoint(0, 0));
  EXPECT_GT(corner.x(), 150) << "the button's own place, not the toolbar's";
  EXPECT_EQ(*at[0], QPointF(corner) + QPointF(0, 12));
  delete bar;
  scope->locator().remove<FFI>(ffi.id);
}

TEST_F(ToolbarChat, AVoiceCallWaitsThenRunsWithItsMicrophoneMenuAndEnds) {
  auto inputs = std::make_shared<FakeInputs>();
  auto* bar = toolbarWith(inputs);
  FFI& ffi = *sessions.back();
  EXPECT_EQ(bar->voiceCallButton()->button(), nullptr);
  // Moves the clock by zero at each turn, so no simulated time passes while waiting for the bar to
  // show.
  ASSERT_TRUE(testing::pumpTicking([&] { clock->advance(std::chrono::milliseconds(0)); },
                                   [&] { return bar->isVisible(); }));
  // Taken before the call starts, as the width the bar must exceed during the call and return to
  // afterwards.
  const int narrow = bar->width();
  click(bar->chatButton());
  click(item(bar->chatButton()->menu(), "Voice call"));
  // The red button while the peer is asked, the call's menu once its user took it.
  ASSERT_TRUE(pumpUntil([&] { return shownTooltip(bar) == "Waiting"; }));
  ASSERT_TRUE(pumpUntil([&] { return shownTooltip(bar) == "Voice call"; }));
  auto* call = qobject_cast<toolbar::IconSubmenuButton*>(bar->voiceCallButton()->button());
  ASSERT_TRUE(call);
  EXPECT_TRUE(pumpUntil([&] { return bar->width() > narrow; })) << "the bar widened for the call's button";
  click(call);
  // The devices are answered asynchronously, so the radios may come after the menu has opened.
  ASSERT_TRUE(pumpUntil([&] { return item(call->menu(), "System Sound") != nullptr; }));
  EXPECT_TRUE(item(call->menu(), "System Sound")->property("checked").toBool());
  // One question only, asked for a voice call and not for the connection manager flag.
  EXPECT_EQ(inputs->asked, (std::vector<std::pair<bool, bool>>{{false, true}}));
  click(item(call->menu(), "Headset"));
  EXPECT_EQ(inputs->chosen, std::vector<std::string>{"Headset"});
  click(call);
  click(item(call->menu(), "End call"));
  ASSERT_TRUE(pumpUntil([&] { return bar->voiceCallButton()->button() == nullptr; }));
  EXPECT_EQ(ffi.chatModel->voiceCallStatus(), VoiceCallStatus::notStarted);
  EXPECT_TRUE(pumpUntil([&] { return bar->width() == narrow; })) << "no gap stays where the call's button was";
  delete bar;
  scope->locator().remove<FFI>(ffi.id);
  scope->locator().remove<AudioInputs>();
}

TEST_F(ToolbarChat, WithoutMicrophonesTheCallsMenuOffersOnlyToEndIt) {
  auto inputs = std::make_shared<FakeInputs>();
  // Leaves the chooser a current device but no list to choose from.
  inputs->devices.clear();
  auto* bar = toolbarWith(inputs);
  FFI& ffi = *sessions.back();
  // Asks through the bridge directly, since the menu's own way is covered by the test above.
  await(bind().sessionRequestVoiceCall(ffi.sessionId));
  ASSERT_TRUE(pumpUntil([&] { return shownTooltip(bar) == "Voice call"; }));
  auto* call = qobject_cast<toolbar::IconSubmenuButton*>(bar->voiceCallButton()->button());
  ASSERT_TRUE(call);
  click(call);
  ASSERT_TRUE(call->menu());
  // The chooser has answered its empty list.
  auto* chooser = call->menu()->findChild<FutureView*>("audioInputView");
  ASSERT_TRUE(chooser);
  // Content is null before the answer too, so the check below proves something only once the
  // chooser has settled.
  ASSERT_TRUE(pumpUntil([&] { return chooser->isSettled(); }));
  EXPECT_EQ(inputs->asked, (std::vector<std::pair<bool, bool>>{{false, true}}));
  EXPECT_EQ(chooser->content(), nullptr);
  std::vector<std::string> shown;
  // Writes the menu as a list of texts with "-" for the divider. An empty chooser adds no entry,
  // which leaves "-" and "End call".
  for (QWidget* w : call->menu()->items())
    shown.push_back(w->objectName() == "toolbarMenuDivider" ? "-" : w->property("text").toString().toStdString());
  EXPECT_EQ(shown, (std::vector<std::string>{"-", "End call"}));
  click(item(call->menu(), "End call"));
  ASSERT_TRUE(pumpUntil([&] { return bar->voiceCallButton()->button() == nullptr; }));
  delete bar;
  scope->locator().remove<FFI>(ffi.id);
  scope->locator().remove<AudioInputs>();
}

TEST_F(ToolbarChat, AWithdrawnRequestIsNeverTakenLater) {
  FFI& ffi = startSession(kWindowsPeer);
  waitConnected(ffi);
  // The second session serves as a measure of time: once its later request is taken, the moment
  // for the withdrawn one has passed.
  FFI& other = startSession(kLinuxPeer);
  waitConnected(other);
  std::vector<VoiceCallStatus> seen;
  auto sub = ffi.chatModel->voiceCallStatus.listen([&](const VoiceCallStatus& v) { seen.push_back(v); });
  await(bind().sessionRequestVoiceCall(ffi.sessionId));
  // The request has to be seen waiting before it is withdrawn, or the expected list would lack its
  // first entry.
  ASSERT_TRUE(pumpUntil([&] { return ffi.chatModel->voiceCallStatus() == VoiceCallStatus::waitingForResponse; }));
  await(bind().sessionCloseVoiceCall(ffi.sessionId));
  // The other session's call, asked later, is taken after the moment the first would have been.
  await(bind().sessionRequestVoiceCall(other.sessionId));
  ASSERT_TRUE(pumpUntil([&] { return other.chatModel->voiceCallStatus() == VoiceCallStatus::connected; }));
  handled(ffi);
  // Compares the whole sequence, so a connected status at any point, even a brief one, would fail
  // the test.
  EXPECT_EQ(seen, (std::vector<VoiceCallStatus>{VoiceCallStatus::waitingForResponse, VoiceCallStatus::notStarted}));
}

}  // namespace
}  // namespace zr
