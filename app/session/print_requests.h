#pragma once
// Two features of a session that each answer one core event: an incoming print
// job (the peer sends a document to print here, the user picks a local printer)
// and a screenshot the peer took (saved as PNG, copied or discarded).

#include "bridge/uuid.h"

#include <nlohmann/json.hpp>


#include <qcoro/qcorotask.h>

#include <string>
#include <vector>

namespace zr {

class FFI;
class WindowScope;
using OJson = nlohmann::ordered_json;

inline constexpr const char* kPrinterActionKey = "printer-incomming-job-action";
inline constexpr const char* kPrinterSelectedNameKey = "printer-selected-name";
inline constexpr const char* kPrinterDialogSaveKey = "allow-printer-dialog-save";
inline constexpr const char* kPrinterAutoPrintKey = "allow-printer-auto-print";

// The stored choice for incoming print jobs; the settings page reads it too.
struct PrinterOptions {
  // "" for the default printer, "selected" for printerName, "dismiss" when jobs are refused.
  std::string action;
  std::vector<std::string> printerNames;
  std::string printerName;

  // The stored choice, repaired (and stored again) when its selected printer is gone.
  static PrinterOptions load(WindowScope& scope);
};

inline constexpr const char* kScreenshotTitle = "Take screenshot";
inline constexpr const char* kScreenshotType = "custom-nook-nocancel-hasclose";
// The tag of the dialog that asks what to do with a screenshot.
inline constexpr const char* kScreenshotDialogTag = "custom-nook-nocancel-hasclose-Take screenshot-Take screenshot";

class PrintRequests {
public:
  explicit PrintRequests(FFI& parent) : parent_(parent) {}

  // "printer_request" {id, path}: the print dialog on the session's dialog manager.
  void onPrinterRequest(const OJson& evt);
  // "screenshot" {msg}: what to do with the peer's screenshot, or why there is none.
  void onScreenshot(const OJson& evt);

private:
  FFI& parent_;
};

// The "Save as..." path of the screenshot dialog: asks for a file, then tells the core.
// A flow of the session's scope.
QCoro::Task<> saveScreenshotAs(FFI& ffi, std::string buttonText);

}  // namespace zr
