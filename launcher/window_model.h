#pragma once

#include <optional>
#include <string>

#include "worker.h"

namespace zr::launcher {

namespace ui {
inline constexpr std::string_view kConnecting = "Connecting\u2026";
inline constexpr std::string_view kGettingReady = "Getting ready\u2026";
inline constexpr std::string_view kPreparing = "Preparing your secure support code.";
inline constexpr std::string_view kAllowTitle = "Allow this support request?";
inline constexpr std::string_view kRequestSuffix = " from Zantor Vuzorudo would like to view and control your screen.";
inline constexpr std::string_view kWaitingTitle = "Waiting for your technician";
inline constexpr std::string_view kFailedTitle = "ReadyAssist is not connected";
inline constexpr std::string_view kConnectedTitle = "Your technician is connected";
inline constexpr std::string_view kSending = "Sending your choice\u2026";
inline constexpr std::string_view kCloseCaption = "Close ReadyAssist";
inline constexpr std::string_view kStopCaption = "Stop and close";
inline constexpr std::string_view kCopied = "Copied";
inline constexpr std::string_view kCopyCode = "Copy support code";
}  // namespace ui

// What the launcher window shows; both front ends render it.
struct ViewState {
  std::string codeText{ui::kConnecting};
  bool copyEnabled = false;
  std::string stateTitle{ui::kGettingReady};
  std::string status{ui::kPreparing};
  bool choiceVisible = false;
  bool choiceEnabled = true;
  std::string closeCaption{ui::kCloseCaption};
  std::string requestID;
};

class WindowModel {
public:
  const ViewState& view() const { return view_; }

  // Returns true when the code text changed (a repeated code leaves the box alone).
  bool applyUpdate(const Update& update);

  // Allow or Decline was clicked: the decision to offer, or none while nothing is pending.
  std::optional<Decision> choice(bool allow) const;
  // The slot took the decision.
  void choiceSent();

private:
  ViewState view_;
};

}  // namespace zr::launcher

namespace zr::launcher {

// Window layout numbers are in 96-DPI units: n(v) scales and truncates toward zero.
inline int scaled(double scale, int v) { return static_cast<int>(v * scale); }

inline constexpr int kClientWidth = 584;
inline constexpr int kClientHeight = 516;

// The fitting rule: a window taller than the work area less 16 shrinks once so that its outer
// height becomes about the work-area height less 40. `frameHeight` is what the frame adds.
double fitWindowScale(double scale, int frameHeight, int workWidth, int workHeight);

}  // namespace zr::launcher
