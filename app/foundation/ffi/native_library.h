#pragma once
// Opening the core library and reading the Windows build number: the two
// calls the loader makes into the operating system.

#include "bridge/corvidex_platform.h"

#include <QString>

#include <cstdint>

namespace zr {

class NativeLibrary {
public:
  // Opens by absolute path; throws std::runtime_error with the system's text.
  explicit NativeLibrary(const QString& absolutePath);
  ~NativeLibrary();
  NativeLibrary(const NativeLibrary&) = delete;
  NativeLibrary& operator=(const NativeLibrary&) = delete;

  SymbolLookup lookup() const;
  void* symbol(const char* name, std::string* error) const;

private:
  void* handle_ = nullptr;
};

// The core library's file beside the runner.
QString coreLibraryPath();

// The build number the system reports (a stand-in value off Windows).
uint32_t readWindowsBuildNumber();

}  // namespace zr
