#include "standin.h"

#include <QCryptographicHash>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace zr::standin {

namespace fs = std::filesystem;

// An empty variable counts as unset. The folder is created on each call, and a failure to create
// it is ignored here.
std::string folder() {
  std::string dir;
  if (const char* own = std::getenv("ZR_STANDIN_DIR"); own && *own) {
    dir = own;
  } else if (const char* config = std::getenv("ZANTORREMOTE_CONFIG_DIR"); config && *config) {
    dir = std::string(config) + "/standins";
  } else {
    const char* home = std::getenv("HOME");
    dir = std::string(home ? home : "/tmp") + "/.config/ZantorRemote/standins";
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

std::string pathIn(const std::string& name) { return (fs::path(folder()) / name).string(); }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A missing file reads as empty text, which doesn't parse, so it gives the fallback just as
// malformed JSON does.
Json loadJson(const std::string& path, Json fallback) {
  const std::string text = readFile(path);
  Json value = Json::parse(text, nullptr, false);
  return value.is_discarded() ? fallback : value;
}

void saveJson(const std::string& path, const Json& value) {
  const std::string tmp = path + ".tmp";
  {
    // The inner scope closes the stream, and so flushes it, before the rename puts the new file in
    // place of the old one.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << value.dump(2);
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
}

void logCall(const std::string& program, const std::vector<std::string>& args, const std::string& input) {
  std::ofstream out(pathIn(program + ".calls.log"), std::ios::app | std::ios::binary);
  // Invalid UTF-8 in the input is replaced, since dump would otherwise throw. Line breaks are
  // escaped, which keeps one call on one line.
  out << Json{{"args", args}, {"stdin", input}}.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
}

std::optional<Json> nextScripted(const std::string& program, const std::string& key) {
  const std::string path = pathIn(program + ".script.json");
  Json script = loadJson(path);
  if (!script.is_object() || !script.contains(key) || !script[key].is_array() || script[key].empty())
    return std::nullopt;
  Json answer = script[key].front();
  // A list [A, B] answers A, then B on each later call, because the last entry is not removed.
  if (script[key].size() > 1) {
    script[key].erase(script[key].begin());
    saveJson(path, script);
  }
  return answer;
}

int play(const Json& answer) {
  if (answer.value("hang", false)) {
    // Until released, or until the folder goes with the test that made it.
    const auto release = pathIn("release");
    // The folder is resolved once, before the loop: calling folder() or pathIn() inside it would
    // recreate a deleted folder and the wait would miss its removal. The wait ends after 3000
    // rounds of 20 ms, about a minute.
    const auto dir = folder();
    for (int i = 0; i < 3000 && fs::exists(dir) && !fs::exists(release); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Only one kind of output is played: hex wins over text, and text over JSON. Hex can carry bytes
  // that a JSON string can't.
  if (answer.contains("stdoutHex") && answer["stdoutHex"].is_string()) {
    const QByteArray bytes = QByteArray::fromHex(QByteArray::fromStdString(answer["stdoutHex"].get<std::string>()));
    std::fwrite(bytes.data(), 1, static_cast<size_t>(bytes.size()), stdout);
  } else if (answer.contains("stdout") && answer["stdout"].is_string()) {
    const std::string text = answer["stdout"].get<std::string>();
    std::fwrite(text.data(), 1, text.size(), stdout);
  } else if (answer.contains("json")) {
    print(answer["json"]);
  }
  std::fflush(stdout);
  return answer.value("exit", 0);
}

std::string sha256Hex(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex().toStdString();
}

std::optional<Json> feedRelease(const std::string& product) {
  // The null fallback is not an object, so an absent or unparsable release file gives no release.
  Json release = loadJson(pathIn("feed/" + product + "/release.json"), Json());
  if (!release.is_object() || !release.contains("version")) return std::nullopt;
  return release;
}

// Sets error on each refusal. The bytes returned are the very ones that were hashed, so a caller
// can write them without reading the file again.
std::optional<std::string> verifiedPackage(const std::string& product, const Json& release,
                                           const std::string& trustedSha256, std::string& error) {
  const std::string name = release.value("package", std::string());
  // The package name is a file of the product's feed folder, never a path out of it.
  if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name == "." ||
      name == "..") {
    error = "the release names no package";
    return std::nullopt;
  }
  const std::string path = pathIn("feed/" + product + "/" + name);
  if (!fs::exists(path)) {
    error = "the package is missing";
    return std::nullopt;
  }
  const std::string bytes = readFile(path);
  if (trustedSha256.empty()) {
    error = "no trusted digest is set";
    return std::nullopt;
  }
  // This compares text exactly, so the trusted digest must be in lower-case hex.
  if (sha256Hex(bytes) != trustedSha256) {
    error = "the package does not match the trusted digest";
    return std::nullopt;
  }
  return bytes;
}

void print(const Json& value) {
  const std::string text = value.dump();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace zr::standin
