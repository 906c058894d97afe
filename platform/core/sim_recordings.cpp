/*
 * Writes a recording as a text file of JSON lines, with a PNG beside it when the display has a
 * picture. The path from startRecording is the only link between start and stop: the caller keeps
 * it and hands it to stopRecording, and no file stays open in between.
 */
#include "sim_recordings.h"

#include "json_file.h"
#include "png_file.h"
#include "sim_display.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace cvx::core {

namespace {

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool safeName(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  // The cast matters because isalnum is undefined for negative char values, which non-ASCII bytes
  // can be.
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  return true;
}

}  // namespace

std::string startRecording(const std::string& sessionId, const std::string& peerId, int display) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path folder = fs::path(configDir()) / "recordings";
  fs::create_directories(folder, ec);
  if (ec) return {};
  // Read once, so the file name and "started" carry the same time.
  const int64_t started = nowMs();
  // The peer id names the file only when it is a plain name.
  const std::string base = (safeName(peerId) ? peerId : std::string("peer")) + "_" + std::to_string(started);
  const fs::path path = folder / (base + ".zrrec");
  std::ofstream out(path, std::ios::trunc);
  if (!out) return {};
  // Keeps the peer id as given, even when the file had to be named "peer".
  nlohmann::ordered_json head{{"format", "zrrec-1"}, {"peer", peerId}, {"display", display}, {"started", started}};
  if (auto picture = SimDisplays::instance().snapshot(sessionId, display)) {
    const std::string png = (folder / (base + ".png")).string();
    // The picture is named in the head only after its file was written; otherwise the recording
    // goes on without one.
    if (writePngFile(png, picture->rgba.data(), picture->width, picture->height).empty()) {
      head["width"] = picture->width;
      head["height"] = picture->height;
      head["picture"] = base + ".png";
    }
  }
  out << head.dump() << "\n";
  return out ? path.string() : std::string();
}

void stopRecording(const std::string& path) {
  if (path.empty()) return;
  // Append mode keeps the opening line already in the file.
  std::ofstream out(path, std::ios::app);
  if (out) out << nlohmann::ordered_json{{"stopped", nowMs()}}.dump() << "\n";
}

}  // namespace cvx::core
