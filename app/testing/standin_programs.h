#pragma once
// The stand-ins of the host agent and the viewer updater for one test: a folder of
// their own (their state, scripted answers and call log), the programs of the build
// and a window whose detached starts and process end are only recorded.

#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace zr {
class WindowScope;
}

namespace zr::testing {

class StandinPrograms {
public:
  // `withPrograms` false: a folder without any program, as on a computer without the agent.
  explicit StandinPrograms(WindowScope& scope, bool withPrograms = true);
  // Lets every hanging stand-in end.
  ~StandinPrograms();

  // Scripted answers of `program` for `key` ("update check", "phone-setup host-pair-start", ...).
  void script(const std::string& program, const std::string& key, const nlohmann::ordered_json& answers);
  // The calls so far: each {"args": [...], "stdin": "..."}.
  std::vector<nlohmann::ordered_json> calls(const std::string& program) const;
  // The calls as text: the arguments joined by spaces, with the stdin's "action" after a colon.
  std::vector<std::string> callNames(const std::string& program) const;
  void release();
  QString dir() const { return dir_.path(); }

  std::vector<std::pair<QString, QStringList>> detached;
  std::vector<int> exits;

private:
  QTemporaryDir dir_;
  QTemporaryDir empty_;
};

}  // namespace zr::testing
