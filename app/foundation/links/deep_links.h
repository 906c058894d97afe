#pragma once
// Opening sessions from links, from flag lists and from the deep-link channel.

#include "foundation/links/link_args.h"

#include <corvidex/links.h>

#include <qcoro/qcorotask.h>

#include <QLoggingCategory>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zr {

Q_DECLARE_LOGGING_CATEGORY(lcLinks)

class Corvidex;
class WindowScope;

// The multi-window manager's opening operations, as this window reaches them.
// The main window registers one in its locator.
struct SessionOpeners {
  std::function<QCoro::Task<>(std::string id, std::optional<std::string> password,
                              std::optional<std::string> switchUuid, std::optional<bool> forceRelay)>
      newRemoteDesktop;
  std::function<QCoro::Task<>(std::string id, std::optional<std::string> password, std::optional<bool> forceRelay)>
      newFileTransfer;
  std::function<QCoro::Task<>(std::string id, std::optional<std::string> password, std::optional<bool> forceRelay)>
      newViewCamera;
  std::function<QCoro::Task<>(std::string id, bool isRDP, std::optional<std::string> password,
                              std::optional<bool> forceRelay)>
      newPortForward;
  // `isAdmin` is true only for the terminal that "--terminal-admin" asked for.
  std::function<QCoro::Task<>(std::string id, std::optional<std::string> password, std::optional<bool> forceRelay,
                              bool isAdmin)>
      newTerminal;
  // Brings the main window to the front.
  std::function<QCoro::Task<>()> windowOnTop;
};

// Runs the opening operation of the request's kind.
QCoro::Task<> openConnection(SessionOpeners openers, ConnectionRequest request);

// Exactly one source is read: `cmdArgs` when given and not empty, else `uri`,
// else `uriString`.
struct LinkSource {
  std::optional<std::vector<std::string>> cmdArgs;
  std::optional<LinkUri> uri;
  std::optional<std::string> uriString;

  static LinkSource fromArgs(std::vector<std::string> args) { return {std::move(args), std::nullopt, std::nullopt}; }
  static LinkSource fromUri(LinkUri uri) { return {std::nullopt, std::move(uri), std::nullopt}; }
  static LinkSource fromText(std::string text) { return {std::nullopt, std::nullopt, std::move(text)}; }
};

// The flag list of a source; a flag list whose first item is a link with the
// core's prefix is read as that link.
std::optional<std::vector<std::string>> linkSourceArgs(const LinkSource& source, const std::string& uriPrefix);

// True when it acted: the session opens on a later turn of the window's loop,
// or the main window comes to the front. The second form finds the openers in
// the window's locator.
bool handleUriLink(WindowScope& scope, const SessionOpeners& openers, const LinkSource& source);
bool handleUriLink(WindowScope& scope, const LinkSource& source);

// Handles the link this process was started with; false when there was none.
QCoro::Task<bool> initUniLinks(WindowScope& scope);

// Later links for as long as the subscription lives: opened here, or, with
// `handleByFrond` false, handed to the core for the process that handles them.
cvx::links::Subscription listenUniLinks(WindowScope& scope, bool handleByFrond = true);

// The administrator flag of the core's environment.
void setEnvTerminalAdmin(Corvidex& bind);
// To be called right before a terminal session starts: raises the flag for an
// administrator terminal and clears it for any other, so it never outlives the
// terminal it was meant for.
void prepareTerminalEnv(Corvidex& bind, bool isAdmin);

inline constexpr const char* kTerminalAdminEnv = "IS_TERMINAL_ADMIN";

}  // namespace zr
