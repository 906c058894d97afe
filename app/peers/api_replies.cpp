// The readers of the standard API's replies: no window, no client, so they can be fuzzed alone.
#include "peers/api_client.h"

#include "bridge/outside_json.h"

#include <QCryptographicHash>

namespace zr {

Q_LOGGING_CATEGORY(lcPeerModels, "zr.peers.models")

namespace {
// Outside texts of these models are small; a cap keeps a hostile reply cheap.
constexpr size_t kMaxReply = 32u << 20;
}  // namespace

std::string tokenFingerprint(const std::string& token) {
  if (token.empty()) return {};
  return QCryptographicHash::hash(QByteArray::fromStdString("zr-cache:" + token), QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

Json parseJson(const std::string& text) { return parseOutsideJson(text, kMaxReply); }

std::string replyErrorText(int status, const std::string& body, const std::string& decoderError) {
  std::string text = !body.empty() && body.size() < 128 ? body : decoderError;
  if (status != 200) text = "HTTP " + std::to_string(status) + ", " + text;
  return text;
}

bool readListPage(Json& data, int page, int pageSize, int64_t& total, const std::function<void(Json&)>& each) {
  if (!data.contains("total")) return false;
  if (total == 0) {
    if (!data["total"].is_number_integer()) throw std::invalid_argument("\"total\" is not an integer");
    total = integerArgument<int64_t>(data["total"], "total");
    // A total no real list has would page without end.
    if (total < 0 || total > static_cast<int64_t>(kMaxListPages) * pageSize)
      throw std::length_error("the list is longer than any list the server can hold");
  }
  auto list = data.find("data");
  if (list != data.end() && list->is_array())
    for (auto& record : *list) each(record);
  // A page without records cannot bring the end nearer.
  if (list == data.end() || !list->is_array() || list->empty()) return false;
  const bool more = static_cast<int64_t>(page) * pageSize < total;
  if (more && page >= kMaxListPages) throw std::length_error("the list is longer than any list the server can hold");
  return more;
}

void KeyedRecords::put(const std::string& key, Json record) {
  if (auto known = at_.find(key); known != at_.end()) {
    into_[known->second] = std::move(record);
  } else {
    at_[key] = into_.size();
    into_.push_back(std::move(record));
  }
}

}  // namespace zr
