#pragma once
// A vertically scrolling grid whose items keep their own sizes: they flow left to
// right in runs that wrap, and are built only up to the end of the visible region
// plus a cache margin. The same view lays rows out one below the other for lists.

#include <QPoint>
#include <QPointer>
#include <QScrollArea>
#include <QSize>

#include <functional>
#include <vector>

namespace zr {

// The run model of one layout pass. Items must be placed in index order, each once.
class WrappingTileLayout {
public:
  WrappingTileLayout(double crossAxisExtent, double mainAxisSpacing, double crossAxisSpacing)
      : width_(crossAxisExtent), sm_(mainAxisSpacing), sc_(crossAxisSpacing) {}

  struct Run {
    double runOffset = 0;
    double runExtent = 0;
    double usedExtent = 0;
  };

  // The item's top and left.
  QPointF updateGeometryForChildIndex(QSizeF size);
  // A run has begun below `target`.
  bool reachedTargetScrollOffset(double target) const { return runs_.back().runOffset > target; }
  const std::vector<Run>& runs() const { return runs_; }

private:
  double width_, sm_, sc_;
  std::vector<Run> runs_{Run{}};
};

class DynamicGridView : public QScrollArea {
  Q_OBJECT
public:
  enum class Placement { wrap, rows };
  using ItemBuilder = std::function<QWidget*(int index)>;

  static constexpr int kCacheMargin = 250;

  explicit DynamicGridView(QWidget* parent = nullptr);

  // Wrapping runs with the two spacings.
  void setWrap(double mainAxisSpacing, double crossAxisSpacing);
  // Rows across the view: each `rowHeight` high with `gap` above all but the first and
  // `gap` below, and `rightMargin` free on the right.
  void setRows(int rowHeight, int gap, int rightMargin);
  // Drops every item and lays out anew from item 0; the scroll position stays where it can.
  void setItems(int count, ItemBuilder builder);
  int itemCount() const { return count_; }
  // The items that exist, in index order (always a prefix of the list).
  const std::vector<QPointer<QWidget>>& builtItems() const { return items_; }
  int contentExtent() const { return extent_; }
  void layoutPass();

signals:
  // After every layout pass and scroll: what is on screen may have changed.
  void viewportChanged();

protected:
  void resizeEvent(QResizeEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;

private:
  QWidget* content_;
  Placement placement_ = Placement::wrap;
  double sm_ = 0, sc_ = 0;
  int rowHeight_ = 45, rowGap_ = 6, rowRight_ = 12;
  int count_ = 0;
  ItemBuilder builder_;
  std::vector<QPointer<QWidget>> items_;
  int extent_ = 0;
  bool inPass_ = false;
};

}  // namespace zr
