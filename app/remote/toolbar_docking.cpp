/*
 * Turns a toolbar's stored edge and fraction into a position on the page, and a drag back into an
 * edge and a fraction. The fraction is a share of the free travel along the edge, so the same
 * value fits a page of another size. Apart from the cache, the functions keep no state and work on
 * what they are given. The cache hangs on the window and holds the last dock put for each session
 * id.
 */
#include "remote/toolbar_docking.h"

#include "foundation/core/window_scope.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

namespace zr {

namespace {
// Lead in pixels given to the previewed edge, so small pointer moves near a corner don't flip the
// preview back and forth.
constexpr double kPreviewBias = 50;
}  // namespace

std::string toolbarEdgeText(ToolbarEdge e) {
  switch (e) {
    case ToolbarEdge::right: return "right";
    case ToolbarEdge::bottom: return "bottom";
    case ToolbarEdge::left: return "left";
    // Leaves the switch for the final return, which also answers for a value outside the enum.
    case ToolbarEdge::top: break;
  }
  return "top";
}

ToolbarEdge toolbarEdgeFromText(const std::optional<std::string>& text) {
  if (!text) return ToolbarEdge::top;
  if (*text == "right") return ToolbarEdge::right;
  if (*text == "bottom") return ToolbarEdge::bottom;
  if (*text == "left") return ToolbarEdge::left;
  return ToolbarEdge::top;
}

std::string toolbarFractionText(double fraction) {
  // NaN and infinity are stored as the centre, since parseToolbarFraction would refuse their
  // texts.
  if (!std::isfinite(fraction)) return "0.5";
  char buf[64];
  // Fixed notation, shortest digits that read back as the same double.
  auto r = std::to_chars(buf, buf + sizeof buf, fraction, std::chars_format::fixed);
  std::string text(buf, r.ptr);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::optional<double> parseToolbarFraction(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // std::from_chars reads a minus sign but refuses a leading plus.
  if (*first == '+') ++first;
  double v = 0;
  auto r = std::from_chars(first, last, v);
  // The pointer check refuses leftovers such as the x in "0.5x"; the finite check is needed
  // because from_chars accepts "nan" and "inf".
  if (r.ec != std::errc() || r.ptr != last || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::pair<double, double> fractionBoundsForEdge(ToolbarEdge edge, double left, double right) {
  if (isHorizontalEdge(edge)) return {left, right};
  return {0.0, 1.0};
}

std::string toolbarRawFraction(bool multiEdgeEnabled, ToolbarEdge edge, const std::string& savedFraction,
                               const std::string& legacyFraction) {
  if (!multiEdgeEnabled) return legacyFraction.empty() ? "0.5" : legacyFraction;
  if (!savedFraction.empty()) return savedFraction;
  // The legacy position was taken along the top edge, so another edge without a saved fraction
  // starts centred.
  if (edge == ToolbarEdge::top && !legacyFraction.empty()) return legacyFraction;
  return "0.5";
}

QSizeF toolbarSizeForEdge(ToolbarEdge edge, const std::optional<QSizeF>& measured) {
  const QSizeF s = measured.value_or(isHorizontalEdge(edge) ? QSizeF(360, 40) : QSizeF(40, 360));
  // Taking max and min makes the result independent of the edge it was measured on: 52 x 500
  // becomes 500 x 52 for the bottom.
  const double longSide = std::max(s.width(), s.height());
  const double shortSide = std::min(s.width(), s.height());
  return isHorizontalEdge(edge) ? QSizeF(longSide, shortSide) : QSizeF(shortSide, longSide);
}

QPointF toolbarOffsetForEdge(ToolbarEdge edge, double fraction, QSizeF parent, QSizeF toolbar) {
  // Free travel per axis: a 400 wide toolbar on a 1000 wide page has 600, so fraction 0.25 puts it
  // at x 150.
  const double w = parent.width() - toolbar.width();
  const double h = parent.height() - toolbar.height();
  switch (edge) {
    case ToolbarEdge::top: return {w * fraction, 0};
    case ToolbarEdge::bottom: return {w * fraction, h};
    case ToolbarEdge::left: return {0, h * fraction};
    case ToolbarEdge::right: return {w, h * fraction};
  }
  return {};
}

double fractionForAlignedDrag(double cursor, double grabOffset, double parentExtent, double toolbarExtent,
                              double left, double right) {
  const double travel = parentExtent - toolbarExtent;
  // The check also keeps a zero travel out of the division. With travel 600, cursor 500 and grab
  // offset 200 the result is 0.5.
  double f = travel <= 0 ? 0.5 : (cursor - grabOffset) / travel;
  // Two plain tests rather than std::clamp, which requires left <= right; with 0.9 and 0.1 the
  // second test decides and gives 0.1.
  if (f < left) f = left;
  if (f > right) f = right;
  return f;
}

ToolbarEdge nearestToolbarEdge(QPointF cursor, QSizeF size, bool multiEdgeEnabled, ToolbarEdge docked,
                               std::optional<ToolbarEdge> previewed) {
  if (!multiEdgeEnabled) return docked;
  const std::pair<ToolbarEdge, double> distances[] = {
      {ToolbarEdge::top, cursor.y()},
      {ToolbarEdge::right, size.width() - cursor.x()},
      {ToolbarEdge::bottom, size.height() - cursor.y()},
      {ToolbarEdge::left, cursor.x()},
  };
  ToolbarEdge winner = docked;
  double best = std::numeric_limits<double>::infinity();
  for (const auto& [edge, distance] : distances) {
    const double biased = previewed && *previewed == edge ? distance - kPreviewBias : distance;
    if (biased < best) {
      best = biased;
      winner = edge;
    }
  }
  return winner;
}

ToolbarDockingCache& ToolbarDockingCache::of(WindowScope& scope) {
  auto found = scope.locator().tryFind<ToolbarDockingCache>();
  if (!found) found = scope.locator().put(std::make_shared<ToolbarDockingCache>());
  return *found;
}

void ToolbarDockingCache::put(const std::string& sessionId, ToolbarEdge edge, double fraction,
                              bool multiEdgeEnabled) {
  // Replaces an earlier entry of the same session.
  bySession_[sessionId] = ToolbarDockingOptions{edge, fraction, multiEdgeEnabled};
}

std::optional<ToolbarDockingOptions> ToolbarDockingCache::find(const std::string& sessionId) const {
  auto it = bySession_.find(sessionId);
  if (it == bySession_.end()) return std::nullopt;
  return it->second;
}

}  // namespace zr
