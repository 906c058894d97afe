#pragma once
// Types of window-to-window calls that the layers above share: the answer of
// one window to a call, and the pages' hooks into the main window's answers.

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <string>

namespace zr {

using Json = nlohmann::ordered_json;

// Answers one call that another window sent to this one.
using WindowMethodHandler = std::function<QCoro::Task<Json>(std::string method, Json arguments, int64_t fromWindowId)>;

struct MainCallHooks {
  std::function<QCoro::Task<Json>(int64_t fromWindowId, Json argument)> manageUsers;
  std::function<QCoro::Task<Json>(Json argument)> openFileDrop;
  std::function<QCoro::Task<Json>(std::string method, Json argument)> recovery;
};

}  // namespace zr
