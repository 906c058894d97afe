/*
 * Opens the core library from the program's own folder and finds its functions by name, and reads
 * the system's build number. coreLibraryPath gives the path, the constructor turns it into a
 * handle or throws, and symbol and lookup read through that handle. The handle is not closed with
 * the object, so addresses taken from it stay usable.
 */
#include "foundation/ffi/native_library.h"

#include <QCoreApplication>
#include <QDir>

#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace zr {

QString coreLibraryPath() {
#ifdef _WIN32
  const char* name = "libcorvidex.dll";
#else
  const char* name = "libcorvidex.so";
#endif
  // Never a bare name: a search order could resolve it elsewhere.
  return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(name);
}

NativeLibrary::NativeLibrary(const QString& path) {
#ifdef _WIN32
  // Dependencies of the library are searched only in its own folder and in System32. The first of
  // these flags needs an absolute path, which coreLibraryPath gives.
  handle_ = LoadLibraryExW(reinterpret_cast<LPCWSTR>(path.utf16()), nullptr,
                           LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!handle_) throw std::runtime_error("cannot open " + path.toStdString());
#else
  handle_ = dlopen(path.toLocal8Bit().constData(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle_) throw std::runtime_error(dlerror());
#endif
}

NativeLibrary::~NativeLibrary() {
  // The core keeps threads and stores for the process; it stays loaded.
}

void* NativeLibrary::symbol(const char* name, std::string* error) const {
#ifdef _WIN32
  void* address = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
  if (!address && error) *error = std::string("Failed to lookup symbol '") + name + "'";
#else
  // Clears an error left by an earlier call, so that the text read after dlsym belongs to this
  // lookup.
  dlerror();
  void* address = dlsym(handle_, name);
  if (!address && error) {
    const char* e = dlerror();
    *error = e ? e : std::string("undefined symbol: ") + name;
  }
#endif
  return address;
}

SymbolLookup NativeLibrary::lookup() const {
  // The returned lookup holds a pointer to this object and must not be called after it is gone.
  return [this](const char* name, std::string* error) { return symbol(name, error); };
}

uint32_t readWindowsBuildNumber() {
#ifdef _WIN32
  struct VersionInfo {
    ULONG size, major, minor, build, platform;
    WCHAR csd[128];
    USHORT spMajor, spMinor, suiteMask;
    UCHAR productType, reserved;
  };
  // RtlGetVersion checks the size field, so the layout must match exactly: 5*4 + 128*2 + 3*2 + 2*1
  // = 284 bytes.
  static_assert(sizeof(VersionInfo) == 284);
  VersionInfo info{};
  info.size = sizeof info;
  auto* ntdll = GetModuleHandleW(L"ntdll.dll");
  using Fn = LONG(WINAPI*)(VersionInfo*);
  auto fn = ntdll ? reinterpret_cast<Fn>(GetProcAddress(ntdll, "RtlGetVersion")) : nullptr;
  if (!fn || fn(&info) != 0) throw std::runtime_error("RtlGetVersion failed");
  return info.build;
#else
  // Off Windows the build can be chosen, so that the Windows 7 rules can be run.
  bool ok = false;
  // An unset or non-numeric variable leaves ok false and gives 19045, which windowsTargetOf counts
  // as w10.
  const auto value = qEnvironmentVariable("ZANTORREMOTE_WINDOWS_BUILD").toUInt(&ok);
  return ok ? value : 19045;
#endif
}

}  // namespace zr
