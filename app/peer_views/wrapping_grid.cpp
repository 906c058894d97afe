/*
 * Shows a scrolling collection of widgets, built on demand, as wrapped tiles of their own size or
 * as fixed-height rows. Setters, resizes and scrolling all lead to one layout pass, which places
 * items from index 0 to just past the viewport and drops those further down. The content height is
 * exact once the items run out and an estimate before that, so it can change while scrolling.
 */
#include "peer_views/wrapping_grid.h"

#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace zr {

// Spacing after a tile counts towards the run's width. With width 100 and spacing 10, tiles 40
// wide take 50 each, so two fit and the third opens a new run.
QPointF WrappingTileLayout::updateGeometryForChildIndex(QSizeF size) {
  Run& last = runs_.back();
  const double w = size.width(), h = size.height();
  const double added = last.usedExtent + w + sc_;
  // A tile wider than the whole view stays in a run that is still empty, rather than leaving that
  // run blank.
  if (added > width_ && last.usedExtent > 0) {
    Run next;
    next.runOffset = last.runOffset + last.runExtent + sm_;
    next.runExtent = h + sm_;
    next.usedExtent = w + sc_;
    runs_.push_back(next);
    return {0, next.runOffset};
  }
  const QPointF at(last.usedExtent, last.runOffset);
  last.usedExtent = added;
  last.runExtent = std::max(last.runExtent, h + sm_);
  return at;
}

DynamicGridView::DynamicGridView(QWidget* parent) : QScrollArea(parent), content_(new QWidget) {
  setObjectName("dynamicGridView");
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidgetResizable(false);
  content_->setObjectName("dynamicGridContent");
  setWidget(content_);
}

void DynamicGridView::setWrap(double mainAxisSpacing, double crossAxisSpacing) {
  placement_ = Placement::wrap;
  sm_ = mainAxisSpacing;
  sc_ = crossAxisSpacing;
  layoutPass();
}

void DynamicGridView::setRows(int rowHeight, int gap, int rightMargin) {
  placement_ = Placement::rows;
  rowHeight_ = rowHeight;
  rowGap_ = gap;
  rowRight_ = rightMargin;
  layoutPass();
}

void DynamicGridView::setItems(int count, ItemBuilder builder) {
  // Deletion waits for the event loop, so the old widgets are hidden at once.
  for (auto& item : items_)
    if (item) item->deleteLater(), item->hide();
  items_.clear();
  count_ = std::max(0, count);
  builder_ = std::move(builder);
  layoutPass();
}

void DynamicGridView::layoutPass() {
  // Resizing the content can move the scroll bar, which calls back into this method through
  // scrollContentsBy.
  if (inPass_) return;
  inPass_ = true;
  const int width = viewport()->width();
  const int top = verticalScrollBar()->value();
  const double regionEnd = top + viewport()->height() + kCacheMargin;
  WrappingTileLayout runs(width, sm_, sc_);
  double end = 0;
  int walked = 0;
  bool ranOut = true;
  for (int i = 0; i < count_; ++i) {
    if (i >= static_cast<int>(items_.size())) {
      QWidget* item = builder_ ? builder_(i) : nullptr;
      // A placeholder keeps list positions equal to item indexes.
      if (!item) item = new QWidget;
      item->setParent(content_);
      items_.emplace_back(item);
    }
    QWidget* item = items_[i];
    QRect box;
    if (placement_ == Placement::wrap) {
      // Measured without limits: the item's own size within its own bounds.
      QSize size = item->sizeHint();
      if (!size.isValid()) size = item->size();
      size = size.expandedTo(item->minimumSize()).boundedTo(item->maximumSize());
      const QPointF at = runs.updateGeometryForChildIndex(size);
      box = QRect(QPoint(static_cast<int>(at.x()), static_cast<int>(at.y())), size);
    } else {
      // The gap counts twice per row: height 40 and gap 4 put the tops at 0, 48 and 96.
      box = QRect(0, i * (rowHeight_ + 2 * rowGap_), std::max(0, width - rowRight_), rowHeight_);
    }
    item->setGeometry(box);
    item->show();
    end = std::max(end, static_cast<double>(box.bottom() + 1));
    walked = i + 1;
    const bool rowDone =
        placement_ == Placement::rows ? box.top() > regionEnd : runs.reachedTargetScrollOffset(regionEnd);
    if (end >= regionEnd && rowDone) {
      ranOut = walked >= count_;
      break;
    }
  }
  // Items below the region go; those above stay so that every pass starts at item 0.
  for (size_t i = walked; i < items_.size(); ++i)
    if (items_[i]) items_[i]->hide(), items_[i]->deleteLater();
  items_.resize(walked);
  if (ranOut || walked == 0) {
    extent_ = static_cast<int>(std::ceil(end));
  } else {
    // If 20 of 50 items end at 1000, the average is 50 and the estimate 2500.
    const double average = end / walked;
    extent_ = static_cast<int>(std::ceil(end + average * (count_ - walked)));
  }
  content_->resize(width, extent_);
  inPass_ = false;
  // A shorter content moved the scroll position back: lay out for where it is now.
  if (verticalScrollBar()->value() != top) {
    // The guard is already released here, and only the last pass emits the signal.
    layoutPass();
    return;
  }
  emit viewportChanged();
}

void DynamicGridView::resizeEvent(QResizeEvent* e) {
  QScrollArea::resizeEvent(e);
  layoutPass();
}

void DynamicGridView::scrollContentsBy(int dx, int dy) {
  QScrollArea::scrollContentsBy(dx, dy);
  layoutPass();
}

}  // namespace zr
