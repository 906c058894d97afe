#pragma once
// The address book of an older server: one JSON document, downloaded whole,
// changed locally and uploaded whole again.

#include "peers/ab.h"
#include "foundation/async/async.h"

namespace zr {

class LegacyAb : public BaseAb {
public:
  explicit LegacyAb(AbModel& model);

  std::string name() const override { return AbName::legacy; }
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
  bool isFull() const override { return false; }
  void setSharedProfile(const AbProfile&) override {}
  std::optional<AbProfile> sharedProfile() const override { return std::nullopt; }
  bool canWrite() const override { return true; }
  QCoro::Task<> syncFromRecent(PeerList recents) override;

  // Uploads the whole book. Uploads run one after another and each takes the
  // book as it is when its turn comes, so an older state never lands last.
  QCoro::Task<bool> pushAb(bool toastIfFail = true, bool toastIfSucc = true);

private:
  void readDocument(const Json& doc);
  void fillMissingColors();
  // An incoming peer's non-empty values into a book peer; the alias only where it has none.
  static void merge(Peer& into, const Peer& incoming);

  KeyedSerialQueue uploads_;
  // A local change that no upload has carried yet; the next sync sends it.
  bool unsent_ = false;
};

}  // namespace zr
