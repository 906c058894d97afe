#pragma once
// A PNG file of RGBA pixels (8 bits a channel, rows top to bottom): what the
// simulated peer's screenshots are saved as.

#include <cstdint>
#include <string>
#include <vector>

namespace cvx::core {

// The whole file's bytes.
std::vector<uint8_t> encodePng(const uint8_t* rgba, int width, int height);
// Writes the file through a temporary beside it; answers the error text, empty on success.
std::string writePngFile(const std::string& path, const uint8_t* rgba, int width, int height);

}  // namespace cvx::core
