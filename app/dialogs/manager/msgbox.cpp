/*
 * Builds message boxes out of a type text and shows them through the overlay manager. msgBox first
 * turns a "toast" type into a toast; otherwise it dismisses the open dialogs, reads the type into
 * traits and shows either the insecure-connection question or a general box. The traits pick the
 * buttons, the keys and the icon, while msgboxContent lays out the icon, the translated title and
 * the text with its links. Handlers run after msgBox has returned, so they hold copies or
 * pointers, and the window scope and the manager have to outlive the box.
 */
#include "dialogs/manager/msgbox.h"

#include "dialogs/manager/countdown_button.h"
#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/dialog_text.h"
#include "foundation/ffi/platform_ffi.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/manager/toast.h"
#include "dialogs/manager/url_launcher.h"
#include "foundation/multiwindow/connect.h"
#include "foundation/util/text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace zr {

namespace {

constexpr std::chrono::milliseconds kNoticeToastDuration{3000};

// The icons, drawn rather than loaded so that they take the box's colour.
class MsgBoxIconView : public QWidget {
public:
  MsgBoxIconView(MsgBoxTraits::Icon icon, QColor color) : icon_(icon), color_(color) {
    // Name and properties let the chosen icon and colour be read back without looking at pixels.
    setObjectName("msgboxIcon");
    setProperty("icon", static_cast<int>(icon));
    setProperty("color", color.rgba());
    setFixedSize(50, 50);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color_, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    // The pen is 4 wide and reaches 2 beyond the outline, so the inset keeps the circle from being
    // cut at the edge. The 50 by 50 view leaves a 42 by 42 square with its centre at (25, 25).
    const QRectF r = QRectF(rect()).adjusted(4, 4, -4, -4);
    const QPointF c = r.center();
    switch (icon_) {
      case MsgBoxTraits::Icon::error:
        p.drawEllipse(r);
        p.drawLine(c + QPointF(-10, -10), c + QPointF(10, 10));
        p.drawLine(c + QPointF(10, -10), c + QPointF(-10, 10));
        break;
      case MsgBoxTraits::Icon::success:
        p.drawEllipse(r);
        p.drawPolyline(QPolygonF({c + QPointF(-11, 0), c + QPointF(-3, 8), c + QPointF(12, -8)}));
        break;
      case MsgBoxTraits::Icon::info:
        p.drawEllipse(r);
        p.drawLine(c + QPointF(0, -2), c + QPointF(0, 11));
        p.drawPoint(c + QPointF(0, -10));
        break;
      case MsgBoxTraits::Icon::hourglass:
        // The corners are given as top left, top right, bottom left, bottom right, so the sides
        // cross in the centre and make two triangles.
        p.drawPolygon(
            QPolygonF({c + QPointF(-12, -18), c + QPointF(12, -18), c + QPointF(-12, 18), c + QPointF(12, 18)}));
        break;
      case MsgBoxTraits::Icon::shield: {
        QPainterPath path;
        path.moveTo(c + QPointF(0, -19));
        path.lineTo(c + QPointF(16, -12));
        path.cubicTo(c + QPointF(16, 6), c + QPointF(8, 14), c + QPointF(0, 19));
        path.cubicTo(c + QPointF(-8, 14), c + QPointF(-16, 6), c + QPointF(-16, -12));
        path.closeSubpath();
        p.drawPath(path);
        break;
      }
      case MsgBoxTraits::Icon::none:
        break;
    }
  }

private:
  MsgBoxTraits::Icon icon_;
  QColor color_;
};

QLabel* plainLabel(const QString& text, int pixelSize) {
  auto* label = new QLabel;
  // Never rich text: the text may come from the core or a peer.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont f = label->font();
  f.setPixelSize(pixelSize);
  label->setFont(f);
  return label;
}

// The pieces of a text cut at ": ", every one of them.
std::vector<std::string> splitAll(const std::string& s, const std::string& sep) {
  std::vector<std::string> out;
  // `sep` must not be empty, or `start` would not move on. "a: b" cut at ": " gives "a" and "b"; a
  // text without the separator comes back as one piece, and a separator at the end adds an empty
  // last piece.
  size_t start = 0;
  for (size_t at; (at = s.find(sep, start)) != std::string::npos; start = at + sep.size())
    out.push_back(s.substr(start, at - start));
  out.push_back(s.substr(start));
  return out;
}

const QRegularExpression& linkPattern() {
  // A constant of the program: built once, never changed.
  static const QRegularExpression re(R"((https?://[^\s]+))");
  return re;
}

// The core hears the refusal before the connection closes. A flow of the window: the
// connection closes even when the page and its manager went meanwhile.
QCoro::Task<> disconnectInsecure(WindowScope& scope, Corvidex* core, Uuid sessionId,
                                 QPointer<OverlayDialogManager> dm) {
  // Without a core there is nobody to tell, and the connection is closed straight away.
  if (core) co_await core->sessionSetCommon(sessionId, "continue-insecure-connection", "N");
  if (dm) dm->dismissAll();
  closeConnection(scope);
}

}  // namespace

std::string msgBoxTag(const Uuid& sessionId, const std::string& type, const std::string& title, const std::string& text,
                      const std::string& link) {
  return sessionId.toString() + "-" + type + "-" + title + "-" + text + "-" + link;
}

MsgBoxTraits msgBoxTraits(const std::string& type) {
  MsgBoxTraits t;
  t.insecure = contains(type, "insecure-connection");
  // "connecting" and "success" are compared as whole texts, the other keywords as parts. So
  // "success" has no OK, but "error-success" has one.
  t.hasOk = type != "connecting" && type != "success" && !contains(type, "nook");
  // An "error" anywhere in the type takes Cancel away, even without "nocancel".
  t.hasCancel = !contains(type, "error") && !contains(type, "nocancel") && type != "restarting";
  t.hasClose = contains(type, "hasclose");
  t.custom = contains(type, "custom");
  using I = MsgBoxTraits::Icon;
  // The order matters: a later match replaces an earlier one. "error-success" is first given the
  // error icon and ends with the success icon.
  if (contains(type, "error") || type == "re-input-password") t.icon = I::error;
  if (contains(type, "success")) t.icon = I::success;
  if (type == "wait-uac" || type == "wait-remote-accept-nook") t.icon = I::hourglass;
  if (type == "on-uac" || type == "on-foreground-elevated") t.icon = I::shield;
  if (contains(type, "info")) t.icon = I::info;
  // The colour is chosen apart from the icon, with success ahead of error: "error-success" is
  // green, and a type with neither, such as "wait-uac", is blue.
  t.iconColor = contains(type, "success")                                ? 0xFF32BEA6
                : contains(type, "error") || type == "re-input-password" ? 0xFFE04F5F
                                                                         : 0xFF2C8CFF;
  return t;
}

QWidget* msgboxIcon(const std::string& type) {
  const MsgBoxTraits t = msgBoxTraits(type);
  if (t.icon == MsgBoxTraits::Icon::none) {
    auto* empty = new QWidget;
    empty->setObjectName("msgboxNoIcon");
    // The zero width is what msgboxContent looks at to leave out the gap beside the icon.
    empty->setFixedSize(0, 0);
    return empty;
  }
  return new MsgBoxIconView(t.icon, QColor::fromRgba(t.iconColor));
}

std::string translateMsgText(WindowScope& scope, const std::string& text) {
  // A failure with its reasons is translated piece by piece: "Failed: Close: Cancel" is looked up
  // as "Failed", "Close" and "Cancel" and joined again with ": ". "Failed Close" has no ": " and
  // goes on to the rules below.
  if (text.rfind("Failed", 0) == 0 && text.find(": ", 1) != std::string::npos) {
    std::string out;
    bool first = true;
    for (const auto& piece : splitAll(text, ": ")) {
      if (!first) out += ": ";
      first = false;
      out += translate(scope, piece);
    }
    return out;
  }
  const auto words = splitAll(text, " ");
  // A first word ending in "_tip" is a key of its own, and all that follows the first space is a
  // second one: "some_tip Close" is looked up as "some_tip" and "Close". The size is checked first
  // because size() - 4 would wrap around for a shorter word.
  if (words.size() > 1 && words[0].size() >= 4 && words[0].compare(words[0].size() - 4, 4, "_tip") == 0)
    return translate(scope, words[0]) + " " + translate(scope, text.substr(text.find(' ') + 1));
  return translate(scope, text);
}

std::vector<std::string> findLinks(const std::string& text) {
  std::vector<std::string> out;
  // A link runs up to the next white space, so punctuation right after it is still included;
  // trimLinkPunctuation takes that off when the link is opened. The scheme has to be in lower case
  // to match.
  auto it = linkPattern().globalMatch(QString::fromStdString(text));
  while (it.hasNext()) out.push_back(it.next().captured(1).toStdString());
  return out;
}

std::string trimLinkPunctuation(const std::string& link) {
  size_t end = link.size();
  while (end > 0 && std::string_view(".,;!?").find(link[end - 1]) != std::string_view::npos) --end;
  return link.substr(0, end);
}

QWidget* createDialogContent(WindowScope& scope, const std::string& text) {
  const QString q = QString::fromStdString(text);
  auto matches = linkPattern().globalMatch(q);
  if (!matches.hasNext()) {
    auto* label = plainLabel(q, 15);
    label->setObjectName("dialogContent");
    return label;
  }
  // Every piece escaped; the anchors name our own list of links, never the text's.
  std::vector<std::string> links;
  // Rich text would otherwise fold line breaks and runs of spaces into one space.
  QString html = "<span style=\"white-space: pre-wrap\">";
  // The end of the last link handled; the text from here to the next link is plain and gets
  // escaped.
  qsizetype at = 0;
  while (matches.hasNext()) {
    const auto m = matches.next();
    html += q.mid(at, m.capturedStart() - at).toHtmlEscaped();
    // The number is filled in first and the address last, so a "%1" inside an address is left as
    // it stands. The number is the link's index in `links`, which is why the push comes after this
    // line.
    html += QString("<a href=\"#%1\" style=\"color:#0000FF; text-decoration:underline\">%2</a>")
                .arg(links.size())
                .arg(m.captured(1).toHtmlEscaped());
    links.push_back(m.captured(1).toStdString());
    at = m.capturedEnd();
  }
  html += q.mid(at).toHtmlEscaped() + "</span>";
  auto* label = new QLabel;
  label->setObjectName("dialogContent");
  label->setTextFormat(Qt::RichText);
  label->setText(html);
  label->setWordWrap(true);
  // Qt must not open the links itself; a click has to go through the handler below, which looks
  // the address up and trims it.
  label->setOpenExternalLinks(false);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
  label->setProperty("links", [&] {
    QStringList l;
    for (const auto& x : links) l << QString::fromStdString(x);
    return l;
  }());
  QFont f = label->font();
  f.setPixelSize(15);
  label->setFont(f);
  // The handler outlives this call, so it keeps a pointer to the scope and its own copy of the
  // links. With the label as context the connection ends when the label goes.
  WindowScope* s = &scope;
  QObject::connect(label, &QLabel::linkActivated, label, [s, links](const QString& anchor) {
    bool ok = false;
    // "#1" gives index 1. An anchor without "#", with something other than a number, or with an
    // index beyond the list is ignored.
    const int i = anchor.mid(1).toInt(&ok);
    if (!anchor.startsWith('#') || !ok || i < 0 || i >= static_cast<int>(links.size())) return;
    launchUrl(*s, trimLinkPunctuation(links[static_cast<size_t>(i)]));
  });
  return label;
}

QWidget* msgboxContent(WindowScope& scope, const std::string& type, const std::string& title, const std::string& text) {
  auto* box = new QWidget;
  box->setObjectName("msgboxContent");
  auto* outer = new QVBoxLayout(box);
  outer->setContentsMargins(0, 0, 0, 12);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  QWidget* icon = msgboxIcon(type);
  row->addWidget(icon, 0, Qt::AlignTop);
  // An empty icon view has width 0, and then the text starts at the left edge.
  if (icon->width() > 0) row->addSpacing(16);
  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The title is looked up as one key, while the text below goes through the piecewise rules of
  // translateMsgText.
  auto* titleLabel = plainLabel(qtranslate(scope, title), 21);
  titleLabel->setObjectName("msgboxTitle");
  column->addWidget(titleLabel);
  column->addSpacing(10);
  column->addWidget(createDialogContent(scope, translateMsgText(scope, text)));
  row->addLayout(column, 1);
  outer->addLayout(row);
  return box;
}

void msgBox(const Uuid& sessionId, const std::string& type, const std::string& title, const std::string& text,
            const std::string& link, OverlayDialogManager& dialogManager, ReconnectHandler reconnect,
            std::optional<int64_t> reconnectTimeout, std::function<void()> onSubmit,
            std::optional<int64_t> submitTimeout) {
  WindowScope& scope = dialogManager.scope();
  // A notice of the session is a toast: it neither ends the session nor closes what is open.
  if (type == "toast") {
    showToast(scope, translateMsgText(scope, text),
              {.duration = kNoticeToastDuration, .closeOnClick = true, .replaceGroup = "session-notice"});
    return;
  }
  // Done before the new box is shown; afterwards it would dismiss that box too.
  dialogManager.dismissAll();
  OverlayDialogManager* dm = &dialogManager;  // the dialog's handlers run only while it is shown
  const std::string tag = msgBoxTag(sessionId, type, title, text, link);
  const MsgBoxTraits traits = msgBoxTraits(type);

  // This comes before the general box, so the OK, Cancel and Close traits play no part for an
  // insecure connection.
  if (traits.insecure) {
    auto future = dialogManager.show<bool>(
        [&scope, dm, sessionId, type, title, text](DialogContext<bool>&) -> QWidget* {
          // Looked up at the press and not when the box is built, because the binding may have
          // come or gone while the box was open.
          auto bind = [&scope]() -> Corvidex* {
            auto ffi = scope.locator().tryFind<PlatformFFI>();
            return ffi && ffi->hasBind() ? &ffi->bind() : nullptr;
          };
          // Sends the "Y" without waiting for the answer and closes the box; the connection stays.
          auto proceed = [&scope, dm, bind, sessionId] {
            if (auto* b = bind())
              spawnCall(scope, b->sessionSetCommon(sessionId, "continue-insecure-connection", "Y"), "sessionSetCommon");
            dm->dismissAll();
          };
          auto disconnect = [&scope, dm, bind, sessionId] {
            Corvidex* core = bind();
            Uuid id = sessionId;
            // Run as a flow of the window, since it has to wait for the core and may outlive this
            // box.
            scope.spawn(disconnectInsecure(scope, core, id, dm), "disconnect insecure connection");
          };
          // Submit and cancel both disconnect, so neither key handler accepts an insecure
          // connection; going on is left to the Continue button.
          return new CustomAlertDialog(scope, {.content = msgboxContent(scope, type, title, text),
                                               .actions = {dialogButton(scope, "Continue", proceed, true),
                                                           dialogButton(scope, "Disconnect", disconnect)},
                                               .onSubmit = disconnect,
                                               .onCancel = disconnect});
        },
        false, false, tag);
    future.onComplete([] {});
    return;
  }

  const bool isPortForward = scope.desktopType == DesktopType::portForward;
  // The box is dismissed first, so that a dialog opened by `onSubmit` is not dismissed with it. A
  // given `onSubmit` takes the place of closing the connection. Without one, "error" closes it,
  // while a "custom" type or a port-forward window only loses the box.
  auto submit = [&scope, dm, onSubmit, traits, isPortForward] {
    dm->dismissAll();
    if (onSubmit)
      onSubmit();
    else if (!traits.custom && !isPortForward)
      closeConnection(scope);
  };
  // Cancel and Close share this: the box goes and the connection stays.
  auto cancel = [dm] { dm->dismissAll(); };

  // The builder captures by reference and so must run before msgBox returns. The handlers inside
  // it run later and therefore copy what they use.
  auto future = dialogManager.show<bool>(
      [&, submit, cancel](DialogContext<bool>&) -> QWidget* {
        // Each button is put in front of the earlier ones, so the order on screen is the reverse
        // of the code: JumpLink, Reconnect, Close, Cancel, OK, as far as they are present.
        std::vector<QWidget*> buttons;
        if (traits.hasOk) {
          // With a time given, OK counts down and ends by pressing itself, which runs the same
          // `submit` as a click.
          if (submitTimeout)
            buttons.insert(buttons.begin(), new CountDownButton(scope, "OK", *submitTimeout, submit, true));
          else
            buttons.insert(buttons.begin(), dialogButton(scope, "OK", submit));
        }
        if (traits.hasCancel) buttons.insert(buttons.begin(), dialogButton(scope, "Cancel", cancel, true));
        // A box that nothing else would close still gets a way out.
        const bool closable = traits.hasOk || traits.hasCancel || traits.hasClose;
        // "error-nook" has neither OK, Cancel nor "hasclose", so it gets Close here.
        if (!closable || traits.hasClose) buttons.insert(buttons.begin(), dialogButton(scope, "Close", cancel));
        // All three are needed: a handler, this exact title before translation, and a time.
        if (reconnect && title == "Connection Error" && reconnectTimeout) {
          // No press handler is passed, so the countdown only shows the time; a click is dealt
          // with by the connection below.
          auto* button = new CountDownButton(scope, "Reconnect", *reconnectTimeout, nullptr);
          button->setEnabled(true);
          QObject::connect(button, &QPushButton::clicked, button, [b = button, dm, reconnect, sessionId] {
            if (!b->isEnabled()) return;
            // Switched off before the call, so a second click does not start another reconnect.
            b->setEnabled(false);
            reconnect(*dm, sessionId, false);
          });
          buttons.insert(buttons.begin(), button);
        }
        if (!link.empty()) {
          WindowScope* s = &scope;
          // The box stays open after the jump. The link is passed on as given, without the
          // trimming done for links found in texts.
          buttons.insert(buttons.begin(), dialogButton(scope, "JumpLink", [s, link] { launchUrl(*s, link); }));
        }
        // A key works only if its button exists. "connecting" has no OK, so its submit handler is
        // null; a box with only Close has neither handler and must be closed with the button.
        std::function<void()> onSubmitKey = traits.hasOk ? std::function<void()>(submit) : nullptr;
        std::function<void()> onCancelKey = traits.hasCancel ? std::function<void()>(cancel) : nullptr;
        return new CustomAlertDialog(scope, {.content = msgboxContent(scope, type, title, text),
                                             .actions = buttons,
                                             .onSubmit = onSubmitKey,
                                             .onCancel = onCancelKey});
      },
      false, false, tag);
  future.onComplete([] {});
}

void msgBoxCommon(OverlayDialogManager& dialogManager, const std::string& title, QWidget* content,
                  std::vector<QWidget*> buttons) {
  WindowScope& scope = dialogManager.scope();
  // Unlike msgBox, this dismisses nothing beforehand and gives no tag.
  auto future = dialogManager.show<bool>([&](DialogContext<bool>& ctx) -> QWidget* {
    auto* titleLabel = plainLabel(qtranslate(scope, title), 21);
    titleLabel->setObjectName("msgboxCommonTitle");
    // Copied out of `ctx`, which is a reference that the handler must not use after the builder
    // has returned.
    auto close = ctx.close;
    return new CustomAlertDialog(
        scope, {.title = titleLabel, .content = content, .actions = buttons, .onCancel = [close] { close({}); }});
  });
  future.onComplete([] {});
}

}  // namespace zr
