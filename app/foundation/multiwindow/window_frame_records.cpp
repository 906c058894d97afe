// Saved frames as text and where a saved frame goes; no window, so the parse can be fuzzed alone.
#include "foundation/multiwindow/window_frames.h"

#include "foundation/core/redact.h"

#include "bridge/outside_json.h"
#include <QDebug>
#include <QLoggingCategory>

namespace zr {

namespace {
Q_LOGGING_CATEGORY(lcFrameRecords, "zr.windows")

Json opt(const std::optional<double>& v) { return v ? Json(*v) : Json(); }
// Takes the same route as the double overload: an empty optional becomes JSON null, so toJson
// writes all six keys even when nothing is known.
Json opt(const std::optional<bool>& v) { return v ? Json(*v) : Json(); }
}  // namespace

Json LastWindowPosition::toJson() const {
  return Json{{"width", opt(width)},
              {"height", opt(height)},
              {"offsetWidth", opt(offsetWidth)},
              {"offsetHeight", opt(offsetHeight)},
              {"isMaximized", opt(isMaximized)},
              {"isFullscreen", opt(isFullscreen)}};
}

// Empty text returns nullopt without logging; text that fails to parse or has a wrongly typed
// field is logged and also returns nullopt. One bad field discards the whole record, while a
// missing or null field just stays empty.
std::optional<LastWindowPosition> LastWindowPosition::loadFromString(const std::string& content) {
  if (content.empty()) return std::nullopt;
  try {
    const Json j = parseOutsideJson(content);
    if (!j.is_object()) throw std::runtime_error("not an object");
    auto real = [&](const char* k) -> std::optional<double> {
      if (!j.contains(k) || j[k].is_null()) return std::nullopt;
      // Integers are refused too: 1280.0 loads, but 1280 throws and the record is lost. Anything
      // writing these records must keep the decimal point.
      if (!j[k].is_number_float()) throw std::runtime_error(std::string(k) + " is not a real number");
      return j[k].get<double>();
    };
    auto boolean = [&](const char* k) -> std::optional<bool> {
      if (!j.contains(k) || j[k].is_null()) return std::nullopt;
      if (!j[k].is_boolean()) throw std::runtime_error(std::string(k) + " is not a boolean");
      return j[k].get<bool>();
    };
    return LastWindowPosition{real("width"),        real("height"),         real("offsetWidth"),
                              real("offsetHeight"), boolean("isMaximized"), boolean("isFullscreen")};
  } catch (const std::exception& e) {
    // The saved text goes through redactText before it reaches the log.
    qCDebug(lcFrameRecords).noquote() << "Failed to load LastWindowPosition \"" +
                                       QString::fromStdString(redactText(content)) + "\" "
                                << QString::fromStdString(exceptionText(e));
    return std::nullopt;
  }
}

// The position is assigned only when both offsets exist and the shifted frame would stay
// reachable; size and flags are filled in regardless.
RestoredFrame placeRestoredFrame(const LastWindowPosition& pos, double shift, const std::vector<QRectF>& visibleFrames) {
  RestoredFrame out;
  out.width = pos.width.value_or(1280);
  out.height = pos.height.value_or(720);
  // An out-of-range size is replaced by the default, not clamped: a width of 7000 becomes 1280,
  // not 6480. This runs first because the overlap tests below use the final size.
  if (out.width < 1 || out.width > 6480) out.width = 1280;
  if (out.height < 1 || out.height > 6480) out.height = 720;
  if (pos.offsetWidth && pos.offsetHeight) {
    const double left = *pos.offsetWidth + shift, top = *pos.offsetHeight + shift;
    if (!visibleFrames.empty()) {
      const QRectF r(left, top, out.width, out.height);
      for (const auto& s : visibleFrames) {
        const QRectF overlap = r.intersected(s);
        // One screen alone must show at least 10 by 10 of the frame. On a screen spanning 0 to
        // 1920, a left of 1915 overlaps by 5 and fails, while 1900 overlaps by 20 and passes.
        if (overlap.width() >= 10 && overlap.height() >= 10) {
          out.position = QPointF(left, top);
          break;
        }
      }
    } else if (!(left + 10 > 3840 || top + 10 > 3840 || left + out.width - 10 < 0 || top < 0)) {
      out.position = QPointF(left, top);
    }
  }
  out.maximized = pos.isMaximized.value_or(false);
  out.fullscreen = pos.isFullscreen.value_or(false);
  return out;
}

// An absent or null screen_rect gives nullopt, but a present one with a missing or non-numeric
// edge throws std::invalid_argument, which callers must expect. Integers are accepted here, unlike
// in loadFromString.
std::optional<QRectF> parseParamScreenRect(const Json& params) {
  if (!params.is_object() || !params.contains("screen_rect") || params["screen_rect"].is_null()) return std::nullopt;
  const Json& r = params["screen_rect"];
  auto real = [&](const char* k) {
    if (!r.contains(k) || !r[k].is_number()) throw std::invalid_argument(std::string("screen_rect.") + k);
    return r[k].get<double>();
  };
  const double l = real("l"), t = real("t"), right = real("r"), b = real("b");
  // The values are edges, not sizes: l 100 and r 500 give a width of 400.
  return QRectF(QPointF(l, t), QPointF(right, b));
}

}  // namespace zr
