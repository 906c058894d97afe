#include "testing/standin_programs.h"

#include "admin/update_programs.h"
#include "foundation/core/window_scope.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <fstream>
#include <sstream>

namespace zr::testing {

StandinPrograms::StandinPrograms(WindowScope& scope, bool withPrograms) {
  qputenv("ZR_STANDIN_DIR", dir_.path().toUtf8());
  auto programs = std::make_shared<AdminPrograms>();
  programs->folder = withPrograms ? QCoreApplication::applicationDirPath() : empty_.path();
  // Both callbacks capture this object, so it must outlive their use by the window. Reporting true
  // makes a recorded start look successful.
  programs->startDetached = [this](const QString& program, const QStringList& arguments) {
    detached.emplace_back(program, arguments);
    return true;
  };
  programs->exitProcess = [this](int code) { exits.push_back(code); };
  scope.locator().put(programs);
}

StandinPrograms::~StandinPrograms() {
  release();
  qunsetenv("ZR_STANDIN_DIR");
}

void StandinPrograms::release() {
  QFile file(QDir(dir_.path()).filePath("release"));
  // Opening for writing creates the file; its presence is the signal, and nothing is written to
  // it.
  file.open(QIODevice::WriteOnly);
}

void StandinPrograms::script(const std::string& program, const std::string& key,
                             const nlohmann::ordered_json& answers) {
  const QString path = QDir(dir_.path()).filePath(QString::fromStdString(program) + ".script.json");
  nlohmann::ordered_json all = nlohmann::ordered_json::object();
  {
    // Answers for other keys are kept and the same key is replaced. Text that does not parse to an
    // object gives way to an empty object, since parsing is told not to throw.
    std::ifstream in(path.toStdString());
    if (in) all = nlohmann::ordered_json::parse(in, nullptr, false);
    if (!all.is_object()) all = nlohmann::ordered_json::object();
  }
  all[key] = answers;
  std::ofstream(path.toStdString(), std::ios::trunc) << all.dump();
}

std::vector<nlohmann::ordered_json> StandinPrograms::calls(const std::string& program) const {
  std::vector<nlohmann::ordered_json> out;
  std::ifstream in(QDir(dir_.path()).filePath(QString::fromStdString(program) + ".calls.log").toStdString());
  std::string line;
  while (std::getline(in, line)) {
    auto value = nlohmann::ordered_json::parse(line, nullptr, false);
    // Lines that are not complete JSON objects are skipped.
    if (value.is_object()) out.push_back(value);
  }
  return out;
}

std::vector<std::string> StandinPrograms::callNames(const std::string& program) const {
  std::vector<std::string> out;
  for (const auto& call : calls(program)) {
    // Arguments "update" and "check" with a stdin of {"action":"run"} give "update check:run";
    // without an action the name ends after the arguments.
    std::string name;
    for (const auto& arg : call["args"]) name += (name.empty() ? "" : " ") + arg.get<std::string>();
    const auto input = nlohmann::ordered_json::parse(call.value("stdin", std::string()), nullptr, false);
    if (input.is_object() && input.contains("action")) name += ":" + input["action"].get<std::string>();
    out.push_back(name);
  }
  return out;
}

}  // namespace zr::testing
