#pragma once
// The completion list under the connection page's ID field: its sizes, one tile
// per offered peer, and the popup that holds them.

#include "peers/peer.h"

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

namespace zr {

class AllPeersLoader;
class WindowScope;

inline constexpr int kAutocompleteMaxWidth = 319;
// 52 for one option, 146 for three, 193 for four, else 50 each; at most 200.
int autocompleteMaxHeight(size_t optionCount);

// The online mark: a dot of radius 3, green online and orange offline, with its tooltip.
QWidget* getOnline(WindowScope& scope, int rightPadding, bool online);

// Paints overlapping tag dots leftwards from its right edge.
class TagPainter : public QWidget {
  Q_OBJECT
public:
  TagPainter(int radius, std::vector<QColor> colors, QWidget* parent = nullptr);
  const std::vector<QColor>& colors() const { return colors_; }

protected:
  void paintEvent(QPaintEvent* e) override;

private:
  int radius_;
  std::vector<QColor> colors_;
};

class AutocompletePeerTile : public QWidget {
  Q_OBJECT
public:
  static constexpr int kMaxTagColors = 25;
  AutocompletePeerTile(WindowScope& scope, std::function<void()> onSelect, PeerPtr peer, QWidget* parent = nullptr);
  const PeerPtr& peer() const { return peer_; }
  QString nameText() const;
  QString idText() const;
  QString userHostText() const;
  TagPainter* tags() const { return tags_; }

protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;

private:
  std::function<void()> onSelect_;
  PeerPtr peer_;
  QLabel* name_ = nullptr;
  QLabel* id_ = nullptr;
  QLabel* userHost_ = nullptr;
  TagPainter* tags_ = nullptr;
  bool hovered_ = false;
};

// The tiles of the options, one row each: only the rows in sight have a tile, so a
// text that matches thousands of peers costs what a handful of tiles cost.
class AutocompleteTileList : public QWidget {
  Q_OBJECT
public:
  AutocompleteTileList(WindowScope& scope, PeerList options, std::function<void(const PeerPtr&)> choose,
                       QScrollArea* area);
  const PeerList& options() const { return options_; }
  // The tiles built, top to bottom.
  std::vector<AutocompletePeerTile*> tiles() const;
  // Builds the tiles of the rows in sight and drops the others.
  void layoutRows();

protected:
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  WindowScope& scope_;
  PeerList options_;
  std::function<void(const PeerPtr&)> choose_;
  QScrollArea* area_;
  std::map<size_t, AutocompletePeerTile*> rows_;
};

// The raised box under the field: a spinner while nothing has loaded, else the tiles.
class AutocompletePopup : public QFrame {
  Q_OBJECT
public:
  AutocompletePopup(WindowScope& scope, QWidget* parent);
  // Rebuilds from the options the page stores; `choose` takes the chosen peer.
  void setOptions(const AllPeersLoader& loader, const PeerList& options, std::function<void(const PeerPtr&)> choose);
  // The same, `loading` while the loader has neither peers nor finished its load.
  void setOptions(bool loading, const PeerList& options, std::function<void(const PeerPtr&)> choose);
  bool showsLoading() const { return loading_; }
  // The tiles built for the rows in sight, top to bottom.
  std::vector<AutocompletePeerTile*> tiles() const;
  QScrollArea* list() const { return area_; }

private:
  WindowScope& scope_;
  QWidget* content_ = nullptr;
  QScrollArea* area_ = nullptr;
  AutocompleteTileList* rows_ = nullptr;
  bool loading_ = false;
};

}  // namespace zr
