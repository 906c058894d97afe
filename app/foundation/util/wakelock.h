#pragma once
// Keeps the computer awake while a session page of this window is open.

#include <set>
#include <string>

namespace zr {

class Options;

class WakelockManager {
public:
  explicit WakelockManager(Options& options) : options_(options) {}
  ~WakelockManager();
  void enable(const std::string& key);
  void disable(const std::string& key);
  bool holdsLock() const { return held_; }

private:
  Options& options_;
  std::set<std::string> keys_;
  bool held_ = false;
};

}  // namespace zr
