/*
 * Decides whether a kind of data may go over a connection and whether an address may connect. A
 * request passes through the row's connection types, then the access mode, then the row's own
 * option and last the switch in the client record; the first refusal ends it. Nothing is cached,
 * so each call reads the options and record afresh. The whitelist check stands apart and works on
 * its two strings alone.
 */
#include "loopback_permissions.h"

#include <arpa/inet.h>

#include <algorithm>

#include <cstdlib>

namespace cvx::core::loopback {

namespace {
constexpr unsigned bit(ConnType t) { return 1u << unsigned(t); }
}  // namespace

// Rows are found by their data field, not by position. The connection types are a mask: files has
// bits 0 and 1, so 3, and travels over desktop and file transfer connections.
const PermissionRow kPermissionRows[10] = {
    {Data::input, "keyboard", "enable-keyboard", bit(kDesktop)},
    {Data::clipboard, "clipboard", "enable-clipboard", bit(kDesktop)},
    {Data::audio, "audio", "enable-audio", bit(kDesktop)},
    {Data::files, "file", "enable-file-transfer", bit(kDesktop) | bit(kFileTransfer)},
    {Data::terminal, nullptr, "enable-terminal", bit(kTerminal)},
    {Data::tunnel, nullptr, "enable-tunnel", bit(kPortForward)},
    {Data::camera, nullptr, "enable-camera", bit(kViewCamera)},
    {Data::restart, "restart", "enable-remote-restart", bit(kDesktop)},
    {Data::recording, "recording", "enable-record-session", bit(kDesktop)},
    {Data::blockInput, "block_input", "enable-block-input", bit(kDesktop)},
};

namespace {
const PermissionRow& rowOf(Data data) {
  for (const auto& row : kPermissionRows)
    if (row.data == data) return row;
  std::abort();  // every kind of data has its row
}
}  // namespace

bool allowedBySettings(Data data, int connType, const OptionReader& option) {
  const PermissionRow& row = rowOf(data);
  // The range test must come first, since shifting by a negative or too large count is undefined.
  // Being ahead of the access mode, this line also binds "full".
  if (connType < 0 || connType > 31 || !(row.connTypes & (1u << unsigned(connType)))) return false;
  const std::string mode = option("access-mode");
  if (mode == "full") return true;
  if (mode == "view") return false;
  // Only "N" refuses, so an unset option that reads as empty allows.
  return option(row.option) != "N";
}

bool permitted(Data data, int connType, const OptionReader& option, const nlohmann::ordered_json& record) {
  if (!allowedBySettings(data, connType, option)) return false;
  const PermissionRow& row = rowOf(data);
  if (!row.record) return true;
  auto it = record.find(row.record);
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

namespace {
bool ipv4(const std::string& text, uint32_t& out) {
  in_addr a{};
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  out = ntohl(a.s_addr);
  return true;
}

bool matches(const std::string& entry, const std::string& address) {
  if (entry == address) return true;
  uint32_t want = 0, have = 0;
  const auto slash = entry.find('/');
  if (!ipv4(address, have) || !ipv4(entry.substr(0, slash), want)) return false;
  int bits = 32;
  if (slash != std::string::npos) {
    const std::string n = entry.substr(slash + 1);
    if (n.empty() || n.size() > 2 || n.find_first_not_of("0123456789") != std::string::npos) return false;
    bits = std::atoi(n.c_str());
    if (bits > 32) return false;
  }
  // A shift by 32 would be undefined, so /0 gets its zero mask separately; /8 gives 0xFF000000.
  const uint32_t mask = bits == 0 ? 0 : ~uint32_t(0) << (32 - bits);
  return (want & mask) == (have & mask);
}
}  // namespace

bool whitelisted(const std::string& whitelist, const std::string& address) {
  bool any = false;
  size_t start = 0;
  while (start <= whitelist.size()) {
    const size_t end = std::min(whitelist.find_first_of(",; \t\r\n", start), whitelist.size());
    const std::string entry = whitelist.substr(start, end - start);
    if (!entry.empty()) {
      any = true;
      if (matches(entry, address)) return true;
    }
    start = end + 1;
  }
  return !any;
}

}  // namespace cvx::core::loopback
