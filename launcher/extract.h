#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "platform.h"
#include "status.h"

namespace zr::launcher {

inline constexpr std::size_t kMaxPackageEntries = 2048;
inline constexpr std::uint64_t kMaxPackageBytes = 512ull * 1024 * 1024;
// The engine's own layout is a few folders deep with short names; these leave ample room.
inline constexpr std::size_t kMaxEntryDepth = 32;
inline constexpr std::size_t kMaxEntryNameBytes = 512;

// True for a package entry name that stays inside the run folder: valid UTF-8 without control
// characters (NUL included), relative, no "." or ".." part, within the depth and length caps.
bool safeEntryName(std::string_view name);

// Unpacks every entry of the support package into the run folder; never overwrites.
Status extractPayload(std::span<const std::uint8_t> package, const std::filesystem::path& runFolder, FileSystem& fs);

}  // namespace zr::launcher
