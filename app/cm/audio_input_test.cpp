#include "cm/audio_input.h"

#include "testing/core_fixture.h"
#include "testing/flows.h"
#include "testing/scope_fixture.h"

#include <gtest/gtest.h>

namespace zr::testing {
namespace {

using Devices = std::vector<std::string>;

class AudioInputTest : public ::testing::Test, public CoreScope {
protected:
  void SetUp() override {
    core.reset();
    input = std::make_unique<AudioInput>(*scope);
  }
  void TearDown() override {
    // The stores outlive a reset: leave them as found.
    for (bool cm : {false, true}) await(bind().setVoiceCallInputDevice(cm, ""));
    await(bind().mainSetOption("audio-input", ""));
    input.reset();
    closeScope();
  }
  AudioDevicesInfo info(bool isCm, bool isVoiceCall) { return runFlow(*scope, input->getDevicesInfo(isCm, isVoiceCall)); }
  void set(const std::string& device, bool isCm, bool isVoiceCall) {
    runFlow(*scope, input->setDevice(device, isCm, isVoiceCall));
  }
  std::unique_ptr<AudioInput> input;
};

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
  EXPECT_EQ(core.lastArgs("main_set_option").dump(), R"(["audio-input","Microphone"])");
  EXPECT_EQ(await(bind().getVoiceCallInputDevice(true)), "");
}

TEST_F(AudioInputTest, WithoutLoopbackOnlyTheCoresDevicesAndNothingStoredReadsEmpty) {
  core.script("main_audio_support_loopback", {{"sync", false}});
  const auto got = info(false, true);
  EXPECT_EQ(got.devices, (Devices{"Microphone", "Headset Microphone"}));
  EXPECT_EQ(got.current, "");
  EXPECT_EQ(input->getDefault(), "");
  // A device named like the translated entry is stored as it is now.
  set("System Sound", false, true);
  EXPECT_EQ(await(bind().getVoiceCallInputDevice(false)), "System Sound");
}

}  // namespace
}  // namespace zr::testing
