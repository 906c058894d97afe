#pragma once
// Message boxes: a type text made of keywords decides the buttons, the icon and
// the keys of the box; titles and texts are translated; links in texts can be
// clicked. Texts of the core or a peer are shown as plain text.

#include "bridge/uuid.h"

#include <QPointF>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zr {

class OverlayDialogManager;
class WindowScope;

using ReconnectHandler =
    std::function<void(OverlayDialogManager& dialogManager, const Uuid& sessionId, bool forceRelay)>;

// The tag under which message boxes are registered: session id, type, title, text and link joined by "-".
std::string msgBoxTag(const Uuid& sessionId, const std::string& type, const std::string& title, const std::string& text,
                      const std::string& link);

// What the type keywords make of a box.
struct MsgBoxTraits {
  bool insecure = false;
  bool hasOk = false;
  bool hasCancel = false;
  bool hasClose = false;
  bool custom = false;
  enum class Icon { none, error, success, hourglass, shield, info } icon = Icon::none;
  uint32_t iconColor = 0xFF2C8CFF;
};
MsgBoxTraits msgBoxTraits(const std::string& type);

// The type "toast" (a notice of the session) shows a toast and leaves every dialog open.
void msgBox(const Uuid& sessionId, const std::string& type, const std::string& title, const std::string& text,
            const std::string& link, OverlayDialogManager& dialogManager, ReconnectHandler reconnect = {},
            std::optional<int64_t> reconnectTimeout = std::nullopt, std::function<void()> onSubmit = {},
            std::optional<int64_t> submitTimeout = std::nullopt);

// The translated text of a message box.
std::string translateMsgText(WindowScope& scope, const std::string& text);

// Icon, title and text of a message box.
QWidget* msgboxContent(WindowScope& scope, const std::string& type, const std::string& title, const std::string& text);
// Selectable text in which web addresses can be clicked.
QWidget* createDialogContent(WindowScope& scope, const std::string& text);
// The icon of a type, or an empty view.
QWidget* msgboxIcon(const std::string& type);

// The web addresses in a text, in order, as they are drawn.
std::vector<std::string> findLinks(const std::string& text);
// A link as it is opened: without trailing punctuation.
std::string trimLinkPunctuation(const std::string& link);

// A box with a caller-given content and buttons; Escape closes it.
void msgBoxCommon(OverlayDialogManager& dialogManager, const std::string& title, QWidget* content,
                  std::vector<QWidget*> buttons);

}  // namespace zr
