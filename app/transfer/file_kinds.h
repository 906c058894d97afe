#pragma once
// What kind of thing a local path names, asked without following links: a download checks
// each folder on its way down so that a link or junction planted in the target cannot
// carry files elsewhere. On Windows the attributes say it (a reparse point is a link);
// elsewhere the local side is the core's, so its folder listing says it.

#include "bridge/uuid.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <string>

namespace zr {

class Corvidex;

enum class FileKind { missing, file, directory, link };

class LocalFileKinds {
public:
  virtual ~LocalFileKinds() = default;
  // `path` is a local path in Windows style.
  virtual QCoro::Task<FileKind> kindNoFollow(std::string path) = 0;
};

// The layer of this build: the system's own on Windows, the core's listing elsewhere.
std::unique_ptr<LocalFileKinds> makeLocalFileKinds(Corvidex& bind, std::function<Uuid()> sessionId);

}  // namespace zr
