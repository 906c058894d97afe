/*
 * Turns service updates into the text and button states of the window, and fits the window's scale
 * to the screen. applyUpdate() stores the request ID that choice() puts into a Decision;
 * choiceSent() then disables the buttons until the next update.
 */
#include "window_model.h"

#include "support_text.h"

namespace zr::launcher {

bool WindowModel::applyUpdate(const Update& u) {
  bool codeChanged = false;
  // An update without a code keeps the one shown.
  if (!u.code.empty()) {
    std::string shown = displaySupportCode(u.code);
    if (shown != view_.codeText) {
      view_.codeText = std::move(shown);
      codeChanged = true;
    }
    view_.copyEnabled = true;
  }
  view_.requestID = u.requestID;

  std::string title;
  std::string body;
  if (u.pending) {
    title = ui::kAllowTitle;
    body = u.technician + std::string(ui::kRequestSuffix);
  } else {
    title = ui::kWaitingTitle;
    body = u.status;
  }
  // Failure outranks connected, and both override the title chosen above while the body stays.
  if (u.failed) {
    title = ui::kFailedTitle;
    view_.copyEnabled = false;
  } else if (u.connected) {
    title = ui::kConnectedTitle;
  }
  view_.stateTitle = std::move(title);
  view_.status = std::move(body);
  view_.choiceVisible = u.pending;
  view_.choiceEnabled = true;
  view_.closeCaption = u.connected ? ui::kStopCaption : ui::kCloseCaption;
  return codeChanged;
}

std::optional<Decision> WindowModel::choice(bool allow) const {
  // Without a request there is nothing to decide.
  if (view_.requestID.empty()) return std::nullopt;
  return Decision{view_.requestID, allow};
}

void WindowModel::choiceSent() {
  view_.choiceEnabled = false;
  view_.status = ui::kSending;
}

}  // namespace zr::launcher

namespace zr::launcher {

double fitWindowScale(double scale, int frameHeight, int workWidth, int workHeight) {
  const int outer = scaled(scale, kClientHeight) + frameHeight;
  // With an outer height of 1100 and a work height of 1040, 1100 exceeds 1024, so scale 1.5
  // becomes 1.5 * 1000 / 1100, about 1.36.
  if (workWidth > 0 && workHeight > 0 && outer > workHeight - 16) scale *= static_cast<double>(workHeight - 40) / outer;
  return scale;
}

}  // namespace zr::launcher
