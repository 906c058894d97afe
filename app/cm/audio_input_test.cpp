/*
 * Tests the sound input choice against a test core, first by calling AudioInput directly and then
 * through the view that lists the devices. The first fixture holds an AudioInput and runs its
 * coroutines to their end; the second derives from it, registers a chooser in the scope's locator
 * and clicks real buttons. Most checks read the core's stores instead of asking AudioInput, so
 * they see what was stored and not how it is displayed.
 */
#include "cm/audio_input.h"

#include "foundation/ui/audio_input_view.h"
#include "foundation/ui/future_builder.h"

#include "testing/core_fixture.h"
#include "testing/flows.h"
#include "testing/pump.h"
#include "testing/scope_fixture.h"

#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace zr::testing {
namespace {

using Devices = std::vector<std::string>;

// The base for both groups of tests. info and set wrap the coroutines in runFlow, so a test reads
// plain results in sequence.
class AudioInputTest : public ::testing::Test, public CoreScope {
protected:
  void SetUp() override {
    core.reset();
    input = std::make_unique<AudioInput>(*scope);
  }
  void TearDown() override {
    // The stores outlive a reset: leave them as found.
    for (bool cm : {false, true}) await(bind().setVoiceCallInputDevice(cm, ""));
    // Both voice call stores and the option are cleared while the scope is still open, since these
    // calls go through it.
    await(bind().mainSetOption("audio-input", ""));
    // The input refers to the scope, so it goes before the scope is closed.
    input.reset();
    closeScope();
  }
  AudioDevicesInfo info(bool isCm, bool isVoiceCall) { return runFlow(*scope, input->getDevicesInfo(isCm, isVoiceCall)); }
  void set(const std::string& device, bool isCm, bool isVoiceCall) {
    runFlow(*scope, input->setDevice(device, isCm, isVoiceCall));
  }
  std::unique_ptr<AudioInput> input;
};

// Stores a real device and then the default entry, checking after each step both the raw store and
// the value shown. The three choices must stay independent.
TEST_F(AudioInputTest, SystemSoundStandsFirstAndIsStoredAsTheEmptyText) {
  const auto first = info(false, true);
  EXPECT_EQ(first.devices, (Devices{"System Sound", "Microphone", "Headset Microphone"}));
  EXPECT_EQ(first.current, "System Sound");
  set("Headset Microphone", false, true);
  EXPECT_EQ(await(bind().getVoiceCallInputDevice(false)), "Headset Microphone");
  EXPECT_EQ(info(false, true).current, "Headset Microphone");
  // The connection manager's voice calls and the session's sound keep their own choice.
  EXPECT_EQ(info(true, true).current, "System Sound");
  EXPECT_EQ(info(false, false).current, "System Sound");
  set("System Sound", false, true);
  EXPECT_EQ(await(bind().getVoiceCallInputDevice(false)), "");
  EXPECT_EQ(info(false, true).current, "System Sound");
  set("Microphone", true, false);  // not a voice call: the option, whatever isCm says
  // Checks the arguments of the call itself: with isVoiceCall false, a true isCm must still lead
  // to the option.
  EXPECT_EQ(core.lastArgs("main_set_option").dump(), R"(["audio-input","Microphone"])");
  EXPECT_EQ(await(bind().getVoiceCallInputDevice(true)), "");
}

// Loopback is scripted off before the first query, so the extra entry is missing from the list and
// getDefault has no name to give.
TEST_F(AudioInputTest, WithoutLoopbackOnlyTheCoresDevicesAndNothingStoredReadsEmpty) {
  core.script("main_audio_support_loopback", {{"sync", false}});
  const auto got = info(false, true);
  EXPECT_EQ(got.devices, (Devices{"Microphone", "Headset Microphone"}));
  EXPECT_EQ(got.current, "");
  EXPECT_EQ(input->getDefault(), "");
  // A device named like the translated entry is stored as it is now.
  set("System Sound", false, true);
  // The name is kept because setDevice clears only a text equal to the default, and here the
  // default is empty.
  EXPECT_EQ(await(bind().getVoiceCallInputDevice(false)), "System Sound");
}

// The view as a caller builds it: one button per device, the current one marked.
class AudioInputViewTest : public AudioInputTest {
protected:
  void SetUp() override {
    AudioInputTest::SetUp();
    // The view finds its chooser in the locator, so one is registered before any build. It is a
    // separate object from input, but both work on the same core stores.
    scope->locator().put<AudioInputs>(std::make_shared<AudioInput>(*scope));
  }
  void TearDown() override {
    // The view goes first, then the chooser it used, and the base closes the scope last.
    view.reset();
    scope->locator().remove<AudioInputs>();
    AudioInputTest::TearDown();
  }
  // Builds the view; true once it has settled.
  bool build(bool isVoiceCall) {
    // Restarted for each build, so the count belongs to the latest view.
    builds = 0;
    AudioInputBuilder builder = [this](const Devices& devices, const std::string& current,
                                       AudioInputSetter set) -> QWidget* {
      ++builds;
      auto* column = new QWidget;
      auto* l = new QVBoxLayout(column);
      for (const auto& device : devices) {
        auto* button = new QPushButton(QString::fromStdString(device));
        // The object name marks the current device, and current() searches by it.
        button->setObjectName(device == current ? "current" : "device");
        // Both captures are copies, because the builder's arguments are gone by the time of a
        // click. The button as context ends the connection with it.
        QObject::connect(button, &QPushButton::clicked, button, [set, device] { set(device); });
        l->addWidget(button);
      }
      return column;
    };
    // The builder captures this fixture, so the view must not outlive it; reset also destroys the
    // view of an earlier build.
    view.reset(audioInputView(*scope, std::move(builder), isVoiceCall));
    view->resize(300, 300);
    view->show();
    auto* future = qobject_cast<FutureView*>(view.get());
    // Settled does not mean that the builder ran: the tests for an empty view get true here and
    // then find builds at 0.
    return future && pumpUntil([&] { return future->isSettled(); });
  }
  // Gives null when no button has this text, so a test should assert the button before clicking
  // it.
  QPushButton* button(const QString& text) {
    for (auto* b : view->findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
  QString current() {
    auto* b = view->findChild<QPushButton*>("current");
    return b ? b->text() : QString();
  }
  std::unique_ptr<QWidget> view;
  int builds = 0;
};

// Goes the whole way from click to store, with a fresh build to show the new choice as current.
TEST_F(AudioInputViewTest, ListsTheDevicesWithTheCurrentOneAndAClickStoresItsChoice) {
  ASSERT_TRUE(build(true));
  EXPECT_EQ(builds, 1);
  ASSERT_TRUE(button("Microphone"));
  EXPECT_TRUE(button("Headset Microphone"));
  EXPECT_EQ(current(), "System Sound");
  QTest::mouseClick(button("Microphone"), Qt::LeftButton);
  // The controlling side's voice call: the connection manager's choice stays.
  ASSERT_TRUE(idle());
  EXPECT_EQ(await(bind().getVoiceCallInputDevice(false)), "Microphone");
  EXPECT_EQ(await(bind().getVoiceCallInputDevice(true)), "");
  ASSERT_TRUE(build(true));
  EXPECT_EQ(current(), "Microphone");
  // Choosing the default entry must clear the device stored by the earlier click.
  QTest::mouseClick(button("System Sound"), Qt::LeftButton);
  ASSERT_TRUE(idle());
  EXPECT_EQ(await(bind().getVoiceCallInputDevice(false)), "");

  // The session's sound is the option.
  ASSERT_TRUE(build(false));
  QTest::mouseClick(button("Headset Microphone"), Qt::LeftButton);
  ASSERT_TRUE(idle());
  EXPECT_EQ(bind().mainGetOptionSync("audio-input"), "Headset Microphone");
  // The voice call's device is read again to show that the click on the session's view left it
  // alone.
  EXPECT_EQ(await(bind().getVoiceCallInputDevice(false)), "");
}

// With no inputs and no loopback entry the device list is empty, and the view settles without
// calling the builder.
TEST_F(AudioInputViewTest, ACoreWithoutInputsAndWithoutLoopbackShowsNothing) {
  core.script("main_audio_support_loopback", {{"sync", false}});
  // The scripted reply is [0, []]: the tag for a value, then an empty list of devices.
  core.script("main_get_sound_inputs",
              {{"replies", nlohmann::json::array({nlohmann::json::array({0, nlohmann::json::array()})})}});
  ASSERT_TRUE(build(false));
  EXPECT_EQ(builds, 0);
  EXPECT_TRUE(view->findChildren<QPushButton*>().empty());
}

// Removes the chooser that SetUp registered. The view must still settle, without building anything
// or asking the core for its inputs.
TEST_F(AudioInputViewTest, AWindowWithoutAChooserShowsNothing) {
  scope->locator().remove<AudioInputs>();
  ASSERT_TRUE(build(false));
  EXPECT_EQ(builds, 0);
  EXPECT_EQ(core.calls("main_get_sound_inputs"), 0);
}

}  // namespace
}  // namespace zr::testing
