/*
 * Gathers the launcher's fixed names and messages as compile-time constants, so that code in
 * different places reads the same value. The messages are grouped by the part that raises them:
 * the service client, the package and engine handling, and the worker. Three helpers declared at
 * the end check digits and build the texts that depend on a value known only at run time.
 */
#pragma once

#include <string>
#include <string_view>

namespace zr::launcher {

// The launcher's version, sent to the service and shown in the window.
inline constexpr std::string_view kVersion = "0.3.5";

// Serves as the window title, as the heading inside the window and as the title of the message box
// an elevated start gets.
inline constexpr std::string_view kProductTitle = "ZantorRemote ReadyAssist";
// Registration, window creation and the search by a second start all use this name. If they
// differed, the second start could not bring the first window forward.
inline constexpr std::string_view kWindowClass = "ZantorRemoteReadyAssistWindow";
// The start-up code appends the user's SID, so two users do not share one lock, and the Local
// namespace keeps the mutex within a logon session.
inline constexpr std::string_view kMutexPrefix = "Local\\ZantorRemoteReadyAssist-";
inline constexpr std::string_view kRunParentFolder = "ZantorRemoteReadyAssist";
inline constexpr std::string_view kEngineRunPrefix = "ZantorRemoteReadyAssist-";
inline constexpr std::string_view kRunFolderVariable = "ZANTORREMOTE_READYASSIST_DIR";

// Shown in a message box before any mutex, window or worker exists; the program exits after it.
inline constexpr std::string_view kElevatedRefusal =
    "Please run ReadyAssist normally, without \u2018Run as administrator\u2019. No administrator password is needed.";

// Texts of the service client.
namespace text {
inline constexpr std::string_view kNoReply = "Cannot reach Zantor Vuzorudo. Check your internet connection.";
inline constexpr std::string_view kSessionEnded =
    "This support session has ended. Close and reopen ReadyAssist for a new number.";
inline constexpr std::string_view kBusy = "ReadyAssist is busy. Please wait a few minutes and reopen it.";
// Ends inside an open parenthesis, so it is no complete message: a status such as 503 and the
// closing parenthesis still have to follow.
inline constexpr std::string_view kUnavailablePrefix = "Zantor Vuzorudo is temporarily unavailable (HTTP ";
inline constexpr std::string_view kInvalidResponse = "Invalid response from support service";
inline constexpr std::string_view kInvalidSession = "Invalid support session";

// Texts of the run folder, package and engine; they never reach the customer.
inline constexpr std::string_view kInvalidPackage = "Invalid support package";
inline constexpr std::string_view kInvalidPackagePath = "Invalid support package path";
inline constexpr std::string_view kPackageTooLarge = "Support package is too large";
inline constexpr std::string_view kInvalidPackageSize = "Invalid support package size";
inline constexpr std::string_view kInvalidSettings = "Invalid connection settings";
inline constexpr std::string_view kClosed = "ReadyAssist is closed";

// Texts the worker reports.
inline constexpr std::string_view kNoTempFiles = "ReadyAssist could not prepare its temporary files.";
inline constexpr std::string_view kNoEngineInBuild = "This development build has no connection engine.";
inline constexpr std::string_view kBadPackage =
    "ReadyAssist could not open its connection engine. Download a fresh copy.";
inline constexpr std::string_view kWaiting = "Waiting for your Zantor Vuzorudo technician. Keep this window open.";
inline constexpr std::string_view kReconnecting = "Reconnecting to Zantor Vuzorudo\u2026";
inline constexpr std::string_view kIdentityMismatch =
    "Connection identity did not match. Close and reopen ReadyAssist.";
inline constexpr std::string_view kEngineStartFailed =
    "The connection engine could not start. Close ReadyAssist and contact your technician.";
inline constexpr std::string_view kEngineStopped =
    "The connection engine stopped. Close and reopen ReadyAssist to try again.";
inline constexpr std::string_view kApproved = "Approved. Connecting your technician\u2026";
// Starts with a space because a name goes in front: "Technician" gives "Technician is connected.
// Close this window to stop."
inline constexpr std::string_view kConnectedSuffix = " is connected. Close this window to stop.";
inline constexpr std::string_view kSupportEnded =
    "Support has ended. Close and reopen ReadyAssist if you need more help.";
}  // namespace text

// True when `value` is exactly n bytes, all ASCII digits.
bool digits(std::string_view value, std::size_t n);

// "16589894" -> "1658-9894"; anything but 8 digits -> "".
std::string displaySupportCode(std::string_view code);

// The "temporarily unavailable" text for an HTTP status.
std::string unavailableText(long status);

}  // namespace zr::launcher
