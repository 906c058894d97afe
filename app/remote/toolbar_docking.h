#pragma once
// Where the session toolbar docks: its edge and its place along that edge, the
// stored texts of both, the geometry of the page and the drag's choice of edge.

#include <QPointF>
#include <QSizeF>

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace zr {

class WindowScope;

// The order matters: on equal distances the earlier edge wins.
enum class ToolbarEdge { top, right, bottom, left };

inline bool isHorizontalEdge(ToolbarEdge e) { return e == ToolbarEdge::top || e == ToolbarEdge::bottom; }
std::string toolbarEdgeText(ToolbarEdge e);
// "right", "bottom" and "left" are those edges; anything else is the top.
ToolbarEdge toolbarEdgeFromText(const std::optional<std::string>& text);

// The shortest text that reads back as the same number; whole numbers keep ".0".
std::string toolbarFractionText(double fraction);
// A plain decimal; none for anything else (also for an empty text).
std::optional<double> parseToolbarFraction(const std::string& text);

// (left, right) on top and bottom, the full range on the sides.
std::pair<double, double> fractionBoundsForEdge(ToolbarEdge edge, double left, double right);
// Which stored fraction text the toolbar opens at.
std::string toolbarRawFraction(bool multiEdgeEnabled, ToolbarEdge edge, const std::string& savedFraction,
                               const std::string& legacyFraction);
// The toolbar's size turned to an edge: the long side along it; 360 x 40 when never measured.
QSizeF toolbarSizeForEdge(ToolbarEdge edge, const std::optional<QSizeF>& measured);
// The toolbar's top-left corner in its page.
QPointF toolbarOffsetForEdge(ToolbarEdge edge, double fraction, QSizeF parent, QSizeF toolbar);
// The fraction for a pointer along one axis, kept within [left, right]; the upper bound wins a conflict.
double fractionForAlignedDrag(double cursor, double grabOffset, double parentExtent, double toolbarExtent,
                              double left, double right);
// The edge a drag previews: the nearest one, the previewed edge counted 50 px nearer.
ToolbarEdge nearestToolbarEdge(QPointF cursor, QSizeF size, bool multiEdgeEnabled, ToolbarEdge docked,
                               std::optional<ToolbarEdge> previewed);

// The dock of one session, kept by its window so that a re-created toolbar opens in place.
struct ToolbarDockingOptions {
  ToolbarEdge edge = ToolbarEdge::top;
  double fraction = 0.5;
  bool multiEdgeEnabled = false;
};

class ToolbarDockingCache {
public:
  // The window's cache, created on first use; entries live as long as the window.
  static ToolbarDockingCache& of(WindowScope& scope);
  void put(const std::string& sessionId, ToolbarEdge edge, double fraction, bool multiEdgeEnabled);
  std::optional<ToolbarDockingOptions> find(const std::string& sessionId) const;

private:
  std::map<std::string, ToolbarDockingOptions> bySession_;
};

}  // namespace zr
