#pragma once
// One address book of the signed-in account: the interface every book offers,
// the books of current servers (changed entry by entry) and the placeholder.

#include "foundation/core/observable.h"
#include "foundation/http/http_service.h"
#include "peers/peer.h"

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zr {

class AbModel;
class WindowScope;

namespace AbName {
inline constexpr const char* personal = "My address book";
inline constexpr const char* legacy = "Legacy address book";
inline constexpr const char* dummy = "dummpy";
inline constexpr const char* untagged = "Untagged";
}  // namespace AbName

inline constexpr int kAbPageSize = 100;

// How far a pull of a book's peers has come: the records gathered so far and the total the
// server named (0 until its first page).
struct AbPullProgress {
  int64_t gathered = 0;
  int64_t total = 0;
  bool operator==(const AbPullProgress&) const = default;
};

// Tag name to ARGB colour, in the order the tags got their colours.
using TagColors = nlohmann::ordered_map<std::string, uint32_t>;

struct AbProfile {
  std::string guid;
  std::string name;
  std::string owner;
  Json info;
  int rule = 0;
  // Throws std::invalid_argument for a member of the wrong type.
  static AbProfile fromJson(const Json& object);
};

struct AbTag {
  std::string name;
  // None when the record has no colour; the book then derives one.
  std::optional<uint32_t> color;
  static AbTag fromJson(const Json& object);
};

enum class ForcePullAb { listAndCurrent, current };
std::string toString(ForcePullAb force);  // "ForcePullAb.listAndCurrent"

// A failed address-book request; what() is the text the user may read.
class AbRequestError : public std::runtime_error {
public:
  AbRequestError(const std::string& text, int status = 0) : std::runtime_error(text), status_(status) {}
  int status() const { return status_; }

private:
  int status_;
};

// The reply's JSON value when it is an object (with `list`, a list); else an
// AbRequestError with the body when it is short, or what is wrong with it.
Json replyJson(const HttpResponse& response, const std::string& text, bool list);
// The "error" member of a reply object when it is there and not null.
std::optional<std::string> replyError(const Json& value);
// A reply that says nothing: empty, or "null" in any case with blanks around it.
bool isNullReply(const std::string& text);

// The reply of a list request as a JSON object: fails when it is none, holds
// "error", or the status is not 200.
Json jsonDecodeRespMap(const HttpResponse& response);
// The reply as a JSON list: fails when it is none or the status is not 200.
Json jsonDecodeRespList(const HttpResponse& response);
// The error text of a change request, none on success. A 200 reply that is
// empty, null or an object without "error" is a success.
std::optional<std::string> jsonDecodeActionResp(const HttpResponse& response);

// A JSON text of a book or id for a URL path segment: every character outside
// the unreserved set percent-encoded, so it can never leave its segment.
// Throws for "", "." and "..", which no server hands out.
std::string encodePathSegment(const std::string& segment);

// What the user reads of a failed request: an AbRequestError's own text, anything else redacted.
std::string abErrorText(const std::exception& e);
// A text member of a record: "" when it is missing or null; anything but a text throws.
std::string abRecordText(const Json& record, const char* key);

// The list and change requests carry the bearer token and a JSON content type;
// one without a body also says its length is 0.
HttpHeaders abHeaders(WindowScope& scope, bool withoutBody);

// The address without user info, query and fragment, for a list request to add its own query to.
QUrl withoutQuery(const std::string& address);

// The tag colours as books and their cache store them: a JSON object text of tag to ARGB.
std::string tagColorsText(const TagColors& colors);
// Throws for a text that is no JSON object of integers.
TagColors tagColorsFromText(const std::string& text);

// `str2color2` of the tag against the colours stored so far.
uint32_t derivedTagColor(const std::string& tag, const TagColors& stored);

class BaseAb : public std::enable_shared_from_this<BaseAb> {
public:
  explicit BaseAb(AbModel& model);
  virtual ~BaseAb() = default;
  BaseAb(const BaseAb&) = delete;
  BaseAb& operator=(const BaseAb&) = delete;

  // The same list object for the book's life; notified when its content changes.
  Observable<PeerListPtr> peers{std::make_shared<PeerList>()};
  Observable<std::vector<std::string>> tags;
  Observable<TagColors> tagColors;
  Observable<std::vector<std::string>> selectedTags;
  Observable<std::string> pullError;
  Observable<std::string> pushError;
  Observable<bool> abLoading{false};
  // Told after every page of a pull that is not quiet; back at zero when the pull ends.
  Observable<AbPullProgress> pullProgress;
  bool abPulling = false;
  bool initialized = false;

  virtual std::string name() const = 0;
  bool isPersonal() const;
  QCoro::Task<> pullAb(bool quiet = false);
  virtual QCoro::Task<bool> pullAbImpl(bool quiet) = 0;
  virtual QCoro::Task<std::optional<std::string>> addPeers(std::vector<Json> ps) = 0;
  static void removeHash(Json& p);
  static void removePassword(Json& p);
  void removeNonExistentTags(Json& p) const;
  virtual QCoro::Task<bool> changeTagForPeers(std::vector<std::string> ids, Json tags) = 0;
  virtual QCoro::Task<bool> changeAlias(std::string id, std::string alias) = 0;
  virtual QCoro::Task<bool> changeNote(std::string id, std::string note) = 0;
  virtual QCoro::Task<bool> changePersonalHashPassword(std::string id, std::string hash) = 0;
  virtual QCoro::Task<bool> changeSharedPassword(std::string id, std::string password) = 0;
  virtual QCoro::Task<bool> deletePeers(std::vector<std::string> ids) = 0;
  virtual QCoro::Task<bool> addTags(std::vector<std::string> tagList, TagColors tagColorMap) = 0;
  bool tagContainBy(const std::string& tag) const;
  virtual QCoro::Task<bool> renameTag(std::string oldTag, std::string newTag) = 0;
  virtual QCoro::Task<bool> setTagColor(std::string tag, uint32_t color) = 0;
  virtual QCoro::Task<bool> deleteTag(std::string tag) = 0;
  virtual bool isFull() const = 0;
  virtual void setSharedProfile(const AbProfile& profile) = 0;
  virtual std::optional<AbProfile> sharedProfile() const = 0;
  virtual bool canWrite() const = 0;
  virtual QCoro::Task<> syncFromRecent(PeerList recents) = 0;

  // The first peer with the id, or none.
  PeerPtr find(const std::string& id) const;
  void setPeers(PeerList list);
  // The book's "tags", "peers" (with their password hashes where `withHash`) and "tag_colors" into `doc`.
  void writeContent(Json& doc, bool withHash) const;

protected:
  WindowScope& scope() const;
  // Shown to the user on a red background.
  void showRedToast(const std::string& text) const;
  void showToast(const std::string& text) const;
  // The translated pull failure of this book, unless quiet; a refused token signs out.
  void recordPullError(bool quiet, const std::string& error, int status);
  void setPullError(bool quiet, const std::string& error);
  void signOutIfRefused(int status);

  AbModel& model_;
};

using AbPtr = std::shared_ptr<BaseAb>;

// A book of a current server, addressed by its guid.
class Ab : public BaseAb {
public:
  Ab(AbModel& model, AbProfile profile, bool personal);

  AbProfile profile;
  const bool personal;

  std::string name() const override;
  QCoro::Task<bool> pullAbImpl(bool quiet) override;
  QCoro::Task<std::optional<std::string>> addPeers(std::vector<Json> ps) override;
  QCoro::Task<bool> changeTagForPeers(std::vector<std::string> ids, Json tags) override;
  QCoro::Task<bool> changeAlias(std::string id, std::string alias) override;
  QCoro::Task<bool> changeNote(std::string id, std::string note) override;
  QCoro::Task<bool> changePersonalHashPassword(std::string id, std::string hash) override;
  QCoro::Task<bool> changeSharedPassword(std::string id, std::string password) override;
  QCoro::Task<bool> deletePeers(std::vector<std::string> ids) override;
  QCoro::Task<bool> addTags(std::vector<std::string> tagList, TagColors tagColorMap) override;
  QCoro::Task<bool> renameTag(std::string oldTag, std::string newTag) override;
  QCoro::Task<bool> setTagColor(std::string tag, uint32_t color) override;
  QCoro::Task<bool> deleteTag(std::string tag) override;
  bool isFull() const override;
  void setSharedProfile(const AbProfile& p) override { profile = p; }
  std::optional<AbProfile> sharedProfile() const override { return profile; }
  bool canWrite() const override;
  QCoro::Task<> syncFromRecent(PeerList recents) override;

  // Compares a book peer with a recent one and sends what changed to `url`;
  // whether the server took it. `hashChanged` is set when the peer took a new
  // password hash. A change the server refused is undone locally, so that a
  // later sync sends it again.
  QCoro::Task<bool> trySyncOnePeer(PeerPtr p, PeerPtr r, QUrl url, std::shared_ptr<bool> hashChanged);

private:
  // Gathers the peers page by page into `into`, read as they come, so that the end of a long
  // pull costs no more than one page; false when it failed.
  QCoro::Task<bool> fetchPeers(bool quiet, std::shared_ptr<PeerList> into);
  // Gathers the tag records into `into`; false when it failed.
  QCoro::Task<bool> fetchTags(bool quiet, std::shared_ptr<std::vector<Json>> into);
  // base + path + guid; throws when the guid cannot be a path segment.
  QCoro::Task<QUrl> actionUrl(const char* path);
  // One change request; its error text, none on success.
  QCoro::Task<std::optional<std::string>> action(HttpMethod method, QUrl url, Json body);
  // Runs a change request and reports it: a red toast for the server's error, a log line for anything else.
  QCoro::Task<bool> change(const char* logPrefix, HttpMethod method, const char* path, Json body);
};

// The placeholder current book when the model has none of the current name.
class DummyAb : public BaseAb {
public:
  using BaseAb::BaseAb;
  std::string name() const override { return AbName::dummy; }
  QCoro::Task<bool> pullAbImpl(bool) override;
  QCoro::Task<std::optional<std::string>> addPeers(std::vector<Json>) override;
  QCoro::Task<bool> changeTagForPeers(std::vector<std::string>, Json) override;
  QCoro::Task<bool> changeAlias(std::string, std::string) override;
  QCoro::Task<bool> changeNote(std::string, std::string) override;
  QCoro::Task<bool> changePersonalHashPassword(std::string, std::string) override;
  QCoro::Task<bool> changeSharedPassword(std::string, std::string) override;
  QCoro::Task<bool> deletePeers(std::vector<std::string>) override;
  QCoro::Task<bool> addTags(std::vector<std::string>, TagColors) override;
  QCoro::Task<bool> renameTag(std::string, std::string) override;
  QCoro::Task<bool> setTagColor(std::string, uint32_t) override;
  QCoro::Task<bool> deleteTag(std::string) override;
  bool isFull() const override { return false; }
  void setSharedProfile(const AbProfile&) override {}
  std::optional<AbProfile> sharedProfile() const override { return std::nullopt; }
  bool canWrite() const override { return false; }
  QCoro::Task<> syncFromRecent(PeerList) override;
};

}  // namespace zr
