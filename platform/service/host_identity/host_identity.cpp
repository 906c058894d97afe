// Stands in for the installed Host's two programs that the technician edition asks who this
// computer is: the agent ("host-status": a JSON object on standard output) and the engine
// ("--get-id": the engine id). Built twice under the installed names; what each answers comes
// from "host-identity.json" beside it:
//   {"agent": {"stdout": "...", "exit": 0, "hang": false}, "engine": {...}}
// A missing file or entry: the agent prints {} and the engine fails.
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const std::string role = argc == 2 && std::string(argv[1]) == "host-status" ? "agent"
                           : argc == 2 && std::string(argv[1]) == "--get-id"  ? "engine"
                                                                               : "";
  if (role.empty()) {
    std::cerr << "usage: host-status | --get-id" << std::endl;
    return 2;
  }
  std::error_code ec;
  const fs::path self = fs::canonical("/proc/self/exe", ec);
  std::ifstream in(self.parent_path() / "host-identity.json");
  const auto config = nlohmann::json::parse(in, nullptr, false);
  if (!config.is_object() || !config.contains(role) || !config[role].is_object()) {
    if (role == "agent") std::cout << "{}" << std::endl;
    return role == "agent" ? 0 : 1;
  }
  const auto& entry = config[role];
  if (entry.value("hang", false)) std::this_thread::sleep_for(std::chrono::hours(1));
  std::cout << entry.value("stdout", "");
  std::cout.flush();
  return entry.value("exit", 0);
}
