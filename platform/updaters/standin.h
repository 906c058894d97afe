#pragma once
// What the stand-ins of the host agent and the viewer updater share: their folder
// (ZR_STANDIN_DIR, else "standins" in the product's configuration folder), the
// scripted replies a test leaves there, the call log, the saved state and the
// release feed whose packages are checked against a trusted digest before use.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zr::standin {

using Json = nlohmann::ordered_json;

std::string folder();
std::string pathIn(const std::string& name);

// Appends one line {"args": [...], "stdin": "..."} to <program>.calls.log.
void logCall(const std::string& program, const std::vector<std::string>& args, const std::string& input);

// The next scripted answer for `key` from <program>.script.json (an object of key → list of
// answers; the last answer of a list stays). An answer: {"json": value}, {"stdout": text} or
// {"stdoutHex": bytes in hex},
// "exit": code, "hang": true (until the file "release" appears in the folder).
std::optional<Json> nextScripted(const std::string& program, const std::string& key);
// Plays an answer: prints it and answers the exit code.
int play(const Json& answer);

Json loadJson(const std::string& path, Json fallback = Json::object());
void saveJson(const std::string& path, const Json& value);
std::string readFile(const std::string& path);

// SHA-256 of bytes, in lower-case hex.
std::string sha256Hex(const std::string& bytes);

// The release of a product in the feed (feed/<product>/release.json: "version", "build",
// "package"); none when the feed has none.
std::optional<Json> feedRelease(const std::string& product);
// The package's bytes when their digest equals `trustedSha256`; none otherwise.
std::optional<std::string> verifiedPackage(const std::string& product, const Json& release,
                                           const std::string& trustedSha256, std::string& error);

// Prints a JSON value on standard output.
void print(const Json& value);

}  // namespace zr::standin
