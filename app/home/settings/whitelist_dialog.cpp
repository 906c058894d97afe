/*
 * Edits the two whitelists stored as core options. changeWhiteList reads the stored text, turns it
 * into lines with whitelistForEditing and shows them in a dialog. OK runs parseWhitelist, which
 * gives back either the joined entries or the first bad one; only a good result goes on to store,
 * which writes the option and then closes the dialog with true. Clear skips the parsing and stores
 * the default value, and a cancel closes without a value, which the caller receives as false.
 */
#include "home/settings/whitelist_dialog.h"

#include "bridge/corvidex.h"
#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/dialog_text.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/options/options.h"
#include "session/ffi.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace zr {

namespace {

// The pattern admits at most three digits, so toInt cannot overflow, and refuses an empty text.
// With a max of 32, "24" passes, "33" fails the comparison and "08" fails the pattern.
bool prefixIn(const QString& text, int max) {
  // 1 to max, no leading zero.
  static const QRegularExpression digits(QStringLiteral("^[1-9][0-9]{0,2}$"));
  if (!digits.match(text).hasMatch()) return false;
  return text.toInt() <= max;
}

bool isIpv4(const QString& address) {
  static const QRegularExpression octet(QStringLiteral("^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)$"));
  // split keeps empty parts: "10.0.0." gives four and fails on the empty last one, while "10.0.0"
  // gives three and fails the count.
  const QStringList parts = address.split('.');
  if (parts.size() != 4) return false;
  for (const QString& p : parts)
    if (!octet.match(p).hasMatch()) return false;
  return true;
}

// Groups of one to four hexadecimal digits: eight of them, or fewer around one "::".
bool isIpv6(const QString& address) {
  static const QRegularExpression group(QStringLiteral("^[0-9A-Fa-f]{1,4}$"));
  const auto groupsOk = [](const QString& side, int& count) {
    count = 0;
    // An empty side is valid and counts no groups, as on the left of "::1".
    if (side.isEmpty()) return true;
    for (const QString& g : side.split(':')) {
      if (!group.match(g).hasMatch()) return false;
      ++count;
    }
    return true;
  };
  const int gap = address.indexOf("::");
  if (gap < 0) {
    int n = 0;
    return groupsOk(address, n) && n == 8;
  }
  // Searching from gap + 1 finds overlapping pairs too, so ":::" is refused like a second "::"
  // further on.
  if (address.indexOf("::", gap + 1) >= 0) return false;
  int left = 0, right = 0;
  if (!groupsOk(address.left(gap), left) || !groupsOk(address.mid(gap + 2), right)) return false;
  // The gap stands for at least one group, hence seven and not eight: "fe80::1" counts 1 + 1 and
  // passes.
  return left + right <= 7;
}

// The parameters are copies held by the coroutine, because the click handler that spawned it has
// returned by the time close is called.
QCoro::Task<> store(WindowScope* scope, std::string key, std::string value,
                    std::function<void(std::optional<bool>)> close) {
  co_await bindOf(*scope).mainSetOption(key, value);
  close(true);
}

}  // namespace

bool isWhitelistIp(const QString& item) {
  const int slash = item.indexOf('/');
  const QString address = slash < 0 ? item : item.left(slash);
  const QString prefix = slash < 0 ? QString() : item.mid(slash + 1);
  if (isIpv4(address)) return slash < 0 || prefixIn(prefix, 32);
  if (isIpv6(address)) return slash < 0 || prefixIn(prefix, 128);
  return false;
}

// Goes by whole code points, so a character outside the basic plane is tested once. An empty text
// passes, which is why parseWhitelist removes empty items before this check.
bool isWhitelistId(const QString& item) {
  for (char32_t c : item.toUcs4())
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
  return true;
}

WhitelistParse parseWhitelist(WhitelistKind kind, const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return {};
  // A run of separators counts as one, so "a, b" gives two items. A comma at either end still
  // leaves an empty item, since trimming takes off whitespace only.
  static const QRegularExpression separators(QStringLiteral("[\\s,;\\n]+"));
  QStringList items = trimmed.split(separators);
  if (kind == WhitelistKind::id) items.removeAll(QString());
  for (const QString& item : items) {
    const bool ok = kind == WhitelistKind::ip ? isWhitelistIp(item) : isWhitelistId(item);
    if (!ok) return {{}, item};
  }
  return {items.join(',').toStdString()};
}

// The comparison comes before the split, so the default value never appears as an entry. Otherwise
// "a,b" becomes two lines, which parseWhitelist joins back to "a,b".
QString whitelistForEditing(const std::string& stored, const std::string& emptyValue) {
  if (stored == emptyValue) return {};
  return QString::fromStdString(stored).split(',').join('\n');
}

QCoro::Task<bool> changeWhiteList(WindowScope& scope, WhitelistKind kind) {
  WindowScope* s = &scope;
  const bool ip = kind == WhitelistKind::ip;
  const std::string key = ip ? "whitelist" : "id-whitelist";
  const std::string emptyValue = scope.get<ClientInfo>().defaultOptionWhitelist();
  const std::string stored = co_await bindOf(scope).mainGetOption(key);
  const bool fixed = scope.get<Options>().isOptionFixed(key);
  const QString shown = whitelistForEditing(stored, emptyValue);
  auto& dialogs = scope.get<FFI>().dialogManager();
  OverlayDialogManager::Builder<bool> builder = [s, ip, kind, key, emptyValue, fixed,
                                                 shown](DialogContext<bool>& ctx) -> QWidget* {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    const std::vector<const char*> tips = ip ? std::vector<const char*>{"whitelist_sep", "whitelist_cidr_tip"}
                                             : std::vector<const char*>{"whitelist_sep", "id_whitelist_wildcard_tip",
                                                                        "id_whitelist_caveat_tip"};
    for (const char* tip : tips) {
      auto* label = new QLabel(qtranslate(*s, tip));
      label->setTextFormat(Qt::PlainText);
      label->setWordWrap(true);
      column->addWidget(label);
    }
    auto* field = new QPlainTextEdit(shown);
    field->setObjectName("whitelistField");
    field->setEnabled(!fixed);
    column->addWidget(field);
    auto* error = new QLabel;
    error->setObjectName("whitelistError");
    // The message repeats what the user typed; plain text keeps any markup in it from being
    // rendered.
    error->setTextFormat(Qt::PlainText);
    error->setStyleSheet("color: #D32F2F;");
    error->hide();
    column->addWidget(error);
    auto* progress = new QProgressBar;
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(4);
    progress->hide();
    column->addWidget(progress);
    auto close = ctx.close;
    CustomAlertDialogOptions o;
    o.title = new QLabel(qtranslate(*s, ip ? "IP Whitelisting" : "ID whitelisting"));
    o.content = content;
    o.actions = {dialogButton(*s, "Cancel", [close] { close(std::nullopt); }, true)};
    // A fixed option leaves a read-only field with Cancel alone, so no button can reach store.
    if (!fixed) {
      auto* clear = dialogButton(
          *s, "Clear",
          [s, key, emptyValue, close, progress] {
            progress->show();
            s->spawn(store(s, key, emptyValue, close), "whitelist clear");
          },
          true);
      clear->setObjectName("whitelistClear");
      QPushButton* okButton = nullptr;
      auto ok = [s, kind, key, emptyValue, close, field, error, progress, ip] {
        error->hide();
        const WhitelistParse parsed = parseWhitelist(kind, field->toPlainText());
        if (parsed.badItem) {
          error->setText(qtranslate(*s, ip ? "Invalid IP" : "Invalid ID") + " " + *parsed.badItem);
          error->show();
          return;
        }
        progress->show();
        // An empty list is written as the default value. This also covers an ID text of separators
        // only, such as ",", whose items are all removed.
        const std::string value = QString::fromStdString(parsed.value).trimmed().isEmpty() ? emptyValue : parsed.value;
        s->spawn(store(s, key, value, close), "whitelist store");
      };
      okButton = dialogButton(*s, "OK", ok);
      okButton->setObjectName("whitelistOk");
      o.actions.push_back(clear);
      o.actions.push_back(okButton);
    }
    // Enter starts a new line; only the buttons store.
    o.onCancel = [close] { close(std::nullopt); };
    auto* frame = new CustomAlertDialog(*s, std::move(o));
    frame->setObjectName("whitelistDialog");
    field->setFocus();
    return frame;
  };
  auto shownDialog = dialogs.show<bool>(std::move(builder));
  const std::optional<bool> result = co_await std::move(shownDialog);
  co_return result.value_or(false);
}

}  // namespace zr
