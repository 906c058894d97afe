/*
 * Holds the parts of a run that need no system calls of their own: the run's name, its JSON texts,
 * host and argument strings, the engine's environment and the cleanup of folders. The 32-digit run
 * name ties these together, because the engine's folders carry the same name behind a prefix.
 * cleanRun removes the folders of one run and returns those that stayed, a list that retryRemoval
 * can take. removeStaleRuns instead searches for folders of other runs and skips those whose run
 * folder is still held.
 */
#include "run_folder.h"

#include <cctype>
#include <set>

#include "support_text.h"

namespace zr::launcher {

// Each byte gives two digits, high half first: 0x0A, 0xFF becomes 0aff, and 16 bytes give 32
// digits. isRunName accepts lower case only, so the two must change together.
std::string runNameFromBytes(const std::array<std::uint8_t, 16>& bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (std::uint8_t b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 0x0F];
  }
  return out;
}

std::string hostJson(const SupportState& approved, const std::string& hostToken, const std::string& origin) {
  // ordered_json keeps keys in the order they are added, so moving these lines changes the order
  // in the object.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["hostToken"] = hostToken;
  j["rendezvousServer"] = approved.RendezvousServer;
  j["server"] = origin;
  j["serverKey"] = approved.ServerKey;
  j["target"] = approved.Target;
  return compactJson(j);
}

std::string accessJson(const std::string& runName) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["generation"] = runName;
  j["paused"] = false;
  return compactJson(j);
}

// Cuts from the outside in: scheme, then path, then user part, then port. The path goes before the
// search for '@', so an '@' inside the path does no harm. For example, host:8443/a gives host.
std::string originHostName(const std::string& origin) {
  std::string rest = origin;
  if (auto p = rest.find("://"); p != std::string::npos) rest = rest.substr(p + 3);
  if (auto p = rest.find_first_of("/?#"); p != std::string::npos) rest = rest.substr(0, p);
  if (auto p = rest.rfind('@'); p != std::string::npos) rest = rest.substr(p + 1);
  // A bracketed host contains colons of its own, so it is taken up to the bracket and never
  // reaches the port cut: [x:y]:443 gives x:y.
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    return close == std::string::npos ? rest.substr(1) : rest.substr(1, close - 1);
  }
  if (auto p = rest.find(':'); p != std::string::npos) rest = rest.substr(0, p);
  return rest;
}

std::string rendezvousAddress(const std::string& origin) { return originHostName(origin) + ":21216"; }

std::string quoteWindowsArgument(const std::string& argument) {
  // An empty argument needs quotes, or it would vanish from the command line. Backslashes alone
  // need none.
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string out = "\"";
  std::size_t slashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      // Backslashes are only counted here, because how many to write depends on the character
      // after them.
      ++slashes;
      continue;
    }
    if (c == '"') {
      // Before a quote each backslash is doubled and one more escapes the quote, so one backslash
      // and a quote become three backslashes and a quote.
      out.append(slashes * 2 + 1, '\\');
    } else {
      out.append(slashes, '\\');
    }
    slashes = 0;
    out += c;
  }
  // Trailing backslashes are doubled too, or the last would escape the closing quote.
  out.append(slashes * 2, '\\');
  out += '"';
  return out;
}

// Drops every inherited entry for the run folder variable, in any letter case, and adds one of its
// own. Only the inherited side is upper-cased, so kRunFolderVariable must be upper case to match.
// The '=' in the prefix keeps longer names that merely start alike.
std::vector<std::string> engineEnvironment(const std::vector<std::string>& inherited, const std::string& runFolder) {
  const std::string prefix = std::string(kRunFolderVariable) + "=";
  std::vector<std::string> out;
  for (const std::string& entry : inherited) {
    bool same = entry.size() >= prefix.size();
    for (std::size_t i = 0; same && i < prefix.size(); ++i)
      same = std::toupper(static_cast<unsigned char>(entry[i])) == prefix[i];
    if (!same) out.push_back(entry);
  }
  out.push_back(prefix + runFolder);
  return out;
}

// Tries every target even after one fails, and returns those still there; an empty list means that
// nothing is left to retry.
std::vector<std::filesystem::path> cleanRun(const std::filesystem::path& runFolder, const CleanRunOptions& options) {
  if (runFolder.empty()) return {};
  std::vector<std::filesystem::path> targets{runFolder};
  const std::string runName = pathToUtf8(runFolder.filename());
  for (const char* variable : {"APPDATA", "LOCALAPPDATA"}) {
    std::string base = options.environmentValue ? options.environmentValue(variable) : std::string();
    if (!base.empty()) targets.push_back(pathFromUtf8(base) / pathFromUtf8(std::string(kEngineRunPrefix) + runName));
  }
  std::vector<std::filesystem::path> left;
  for (const auto& t : targets) {
    if (!options.fs.removeTree(t)) left.push_back(t);
  }
  return left;
}

bool isRunName(const std::string& name) {
  return name.size() == 32 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::vector<std::filesystem::path> removeStaleRuns(const std::filesystem::path& runParent, FileSystem& fs,
                                                   const std::function<std::string(const char*)>& environmentValue,
                                                   const FolderLister& folders) {
  std::vector<std::filesystem::path> found;
  // The runs that a live launcher holds, with the engine's folders of the same runs.
  std::set<std::string> live;
  auto collect = [&](const std::filesystem::path& parent, const std::string& prefix) {
    for (const std::string& name : folders(parent)) {
      // The name must be longer than the prefix, so that something remains to check as a run name.
      if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
      const std::string run = name.substr(prefix.size());
      if (!isRunName(run) || live.count(run)) continue;
      const std::filesystem::path folder = parent / pathFromUtf8(name);
      // The lock is on the run folder only; engine folders are judged by the names in `live`.
      if (prefix.empty() && fs.folderHeld(folder)) {
        live.insert(run);
        continue;
      }
      found.push_back(folder);
    }
  };
  // Must come before the engine folders, because this pass fills `live`. Otherwise the engine
  // folders of a running instance would be collected for removal.
  if (!runParent.empty()) collect(runParent, "");
  for (const char* variable : {"APPDATA", "LOCALAPPDATA"}) {
    const std::string base = environmentValue ? environmentValue(variable) : std::string();
    if (!base.empty()) collect(pathFromUtf8(base), std::string(kEngineRunPrefix));
  }
  // Folders that could not be removed are simply not listed here.
  std::vector<std::filesystem::path> removed;
  for (const auto& p : found)
    if (fs.removeTree(p)) removed.push_back(p);
  return removed;
}

// Waits before each attempt, so a retryFor of zero returns without trying. Whatever is left at the
// deadline stays on disk, and the caller is not told.
void retryRemoval(std::vector<std::filesystem::path> left, const CleanRunOptions& options) {
  const auto deadline = options.clock.now() + options.retryFor;
  std::mutex mu;
  std::condition_variable cv;
  while (!left.empty() && options.clock.now() < deadline) {
    {
      std::unique_lock lock(mu);
      // The wait is cut off at the deadline. With 10 seconds in all and a 4 second step, the waits
      // end at about 4, 8 and 10 seconds, each followed by an attempt.
      options.clock.waitUntil(lock, cv, std::min(deadline, options.clock.now() + options.retryEvery));
    }
    std::vector<std::filesystem::path> still;
    for (const auto& t : left) {
      if (!options.fs.removeTree(t)) still.push_back(t);
    }
    left.swap(still);
  }
}

}  // namespace zr::launcher
