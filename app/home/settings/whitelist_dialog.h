#pragma once
// The IP and ID whitelist dialogs of the Vuzorudo tab: one entry per line in the field,
// stored joined by ","; an entry that fails its check is named and nothing is stored.

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zr {

class WindowScope;

enum class WhitelistKind { ip, id };

// An IPv4 address or network (a.b.c.d[/1-32]) or an IPv6 one ([/1-128]), each part in range.
bool isWhitelistIp(const QString& item);
// No control characters (up to 0x1F, and 0x7F to 0x9F).
bool isWhitelistId(const QString& item);

struct WhitelistParse {
  std::string value;                  // what to store; empty when the list is empty
  std::optional<QString> badItem{};   // the first entry that fails its check
};
// The field's text as the dialog stores it.
WhitelistParse parseWhitelist(WhitelistKind kind, const QString& text);
// The stored value as the field shows it: one entry per line; `emptyValue` shows as nothing.
QString whitelistForEditing(const std::string& stored, const std::string& emptyValue);

// Shows the dialog; true once it closed after a store.
QCoro::Task<bool> changeWhiteList(WindowScope& scope, WhitelistKind kind);

}  // namespace zr
