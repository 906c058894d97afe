/*
 * Turns a link, or the arguments a start was given, into an open session. A link comes from
 * initUniLinks at the start or from listenUniLinks later on; linkSourceArgs brings it into the
 * form of command-line arguments, and handleUriLink reads a request from those and posts
 * openConnection on the window's clock. The bool that comes back says only that the link was
 * taken: the session opens afterwards, and a failure there goes to the scope that spawned it.
 */
#include "foundation/links/deep_links.h"

#include "foundation/async/async.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"

#include <QDebug>

#include <chrono>
#include <stdexcept>

namespace zr {

Q_LOGGING_CATEGORY(lcLinks, "zr.links")

namespace {

// Empty when the window has no bound core; linkSourceArgs then takes the arguments as they stand.
std::string corePrefix(WindowScope& scope) {
  auto ffi = scope.locator().tryFind<PlatformFFI>();
  return ffi && ffi->hasBind() ? ffi->bind().mainUriPrefixSync() : std::string();
}

}  // namespace

// Both parameters are taken by value because they must outlive the caller across the co_await. A
// kind without an opener throws through the task, not at the call.
QCoro::Task<> openConnection(SessionOpeners o, ConnectionRequest r) {
  auto missing = [](const char* what) { return std::logic_error(std::string("no way to open ") + what); };
  switch (r.type) {
    case UriLinkType::remoteDesktop:
      if (!o.newRemoteDesktop) throw missing("a remote desktop");
      co_await o.newRemoteDesktop(r.id, r.password, r.switchUuid, r.forceRelay);
      break;
    case UriLinkType::fileTransfer:
      if (!o.newFileTransfer) throw missing("a file transfer");
      co_await o.newFileTransfer(r.id, r.password, r.forceRelay);
      break;
    case UriLinkType::viewCamera:
      if (!o.newViewCamera) throw missing("a camera view");
      co_await o.newViewCamera(r.id, r.password, r.forceRelay);
      break;
    case UriLinkType::portForward:
    case UriLinkType::rdp:
      if (!o.newPortForward) throw missing("a port forward");
      // Both kinds share one opener; its second argument is true for rdp and false for a plain
      // port forward.
      co_await o.newPortForward(r.id, r.type == UriLinkType::rdp, r.password, r.forceRelay);
      break;
    case UriLinkType::terminal:
      if (!o.newTerminal) throw missing("a terminal");
      co_await o.newTerminal(r.id, r.password, r.forceRelay, r.isTerminalAdmin);
      break;
  }
}

// Non-empty arguments win over a parsed link, and that over link text. No value means nothing was
// asked for, while an empty list asks for the window itself.
std::optional<std::vector<std::string>> linkSourceArgs(const LinkSource& source, const std::string& uriPrefix) {
  if (source.cmdArgs && !source.cmdArgs->empty()) {
    const std::string& first = source.cmdArgs->front();
    // An empty prefix would match any argument, so it is ruled out first. A first argument that
    // has the prefix but does not parse leaves the list as it is.
    if (!uriPrefix.empty() && first.compare(0, uriPrefix.size(), uriPrefix) == 0) {
      if (auto uri = parseLinkUri(first)) return urlLinkToCmdArgs(*uri);
    }
    return *source.cmdArgs;
  }
  if (source.uri) return urlLinkToCmdArgs(*source.uri);
  if (source.uriString) {
    if (auto uri = parseLinkUri(*source.uriString)) return urlLinkToCmdArgs(*uri);
  }
  return std::nullopt;
}

bool handleUriLink(WindowScope& scope, const SessionOpeners& openers, const LinkSource& source) {
  const bool fromArgs = source.cmdArgs && !source.cmdArgs->empty();
  const auto args = linkSourceArgs(source, fromArgs ? corePrefix(scope) : std::string());
  if (!args) {
    qCDebug(lcLinks) << "handleUriLink: the link asks for nothing";
    return false;
  }
  // Counts as handled even if no windowOnTop opener was given.
  if (args->empty()) {
    if (openers.windowOnTop) scope.spawn(openers.windowOnTop(), "windowOnTop");
    return true;
  }
  auto request = readCmdArgs(*args);
  if (!request) {
    qCDebug(lcLinks).noquote() << "handleUriLink: no kind or id in" << QString::fromStdString(redactArgs(*args));
    return false;
  }
  qCDebug(lcLinks).noquote() << "handleUriLink:" << QString::fromStdString(uriLinkTypeText(request->type));
  WindowScope* s = &scope;
  // The openers are copied into the closure, as the caller's reference may be gone when the posted
  // call runs.
  scope.clock().post(std::chrono::milliseconds(0), [s, openers, r = std::move(*request)] {
    s->spawn(openConnection(openers, r), "open a session from a link");
  });
  return true;
}

bool handleUriLink(WindowScope& scope, const LinkSource& source) {
  auto openers = scope.locator().tryFind<SessionOpeners>();
  if (!openers) {
    qCDebug(lcLinks) << "handleUriLink: this window opens no sessions";
    return false;
  }
  return handleUriLink(scope, *openers, source);
}

// False covers no link, an empty one, one that asks for nothing and a failure, which is logged and
// not passed on.
QCoro::Task<bool> initUniLinks(WindowScope& scope) {
  try {
    const auto link = cvx::links::initialLink();
    if (!link || link->empty()) co_return false;
    co_return handleUriLink(scope, LinkSource::fromText(*link));
  } catch (const std::exception& e) {
    qCDebug(lcLinks).noquote() << "initUniLinks failed:" << QString::fromStdString(exceptionText(e));
  }
  co_return false;
}

cvx::links::Subscription listenUniLinks(WindowScope& scope, bool handleByFrond) {
  // Delivered with the scope as context, so never after it has gone.
  WindowScope* s = &scope;
  return cvx::links::subscribe(
      &scope,
      [s, handleByFrond](const std::string& text) {
        // A closed scope may still exist for a while and get links; they are dropped.
        if (s->isClosed()) return;
        if (text.empty()) {
          qCDebug(lcLinks) << "uni listen error: uri is empty.";
          return;
        }
        auto uri = parseLinkUri(text);
        if (!uri) {
          qCDebug(lcLinks) << "uni links error: a received link does not parse";
          return;
        }
        try {
          // Text that does not parse has been turned away above on either branch; otherwise the
          // core gets the text as received.
          if (handleByFrond)
            handleUriLink(*s, LinkSource::fromUri(std::move(*uri)));
          else
            spawnCall(*s, s->get<PlatformFFI>().bind().sendUrlScheme(text), "sendUrlScheme");
        } catch (const std::exception& e) {
          qCDebug(lcLinks).noquote() << "uni links error:" << QString::fromStdString(exceptionText(e));
        }
      },
      [](const std::string& error) {
        qCDebug(lcLinks).noquote() << QString::fromStdString("uni links error: " + redactText(error));
      });
}

void setEnvTerminalAdmin(Corvidex& bind) { bind.mainSetEnv(kTerminalAdminEnv, std::string("Y")); }

// Without admin the variable is set to no value, so that a "Y" from an earlier admin terminal does
// not carry over.
void prepareTerminalEnv(Corvidex& bind, bool isAdmin) {
  if (isAdmin)
    setEnvTerminalAdmin(bind);
  else
    bind.mainSetEnv(kTerminalAdminEnv, std::nullopt);
}

}  // namespace zr
