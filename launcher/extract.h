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

// True for a package entry name that stays inside the run folder.
bool safeEntryName(std::string_view name);

// Unpacks every entry of the support package into the run folder; never overwrites.
Status extractPayload(std::span<const std::uint8_t> package, const std::filesystem::path& runFolder, FileSystem& fs);

}  // namespace zr::launcher
