#pragma once
// What the admin tests share: a window for dialogs, the host agent stand-in's program name and its
// scripted answers, and the phone set-up dialog as it stands on the window's top layer.

#include "admin/phone_setup.h"
#include "testing/dialog_fixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace zr::testing {

class HostAgentTest : public ::testing::Test {
protected:
  static constexpr const char* kAgent = "aidharbor-agent";
  // One answer of the agent: the JSON it prints.
  static nlohmann::ordered_json agentAnswer(nlohmann::ordered_json value) {
    return nlohmann::ordered_json::array({{{"json", std::move(value)}}});
  }
  // The phone set-up dialog shown in the window, or null.
  ZantorRemotePhoneSetup* shownPhoneSetup() {
    QWidget* top = topLayer(window.root());
    return top ? dynamic_cast<ZantorRemotePhoneSetup*>(top->findChild<QWidget*>("phoneSetup")) : nullptr;
  }

  DialogWindow window;
};

}  // namespace zr::testing
