#pragma once
// A touch screen for tests: presses, moves and releases reach the view as the
// toolkit's touch events, one event per call, with the other contacts held.

#include <QPoint>

#include <map>
#include <memory>

class QPointingDevice;
class QWidget;

namespace zr::testing {

class TouchScreen {
public:
  explicit TouchScreen(QWidget& view);
  ~TouchScreen();

  void press(int id, QPoint at);
  void move(int id, QPoint to);
  void release(int id);
  // Moves a held contact by steps of `step`, one event each.
  void drag(int id, QPoint step, int count);
  // Several contacts in one event.
  void pressAll(std::map<int, QPoint> points);
  void moveAll(QPoint step);
  void releaseAll();
  QPoint at(int id) const;

private:
  enum class Change { press, move, release };
  void change(int id, QPoint p, Change c);
  QWidget& view_;
  // Each screen lets its device go with it: the toolkit keeps registered devices until they are deleted.
  std::unique_ptr<QPointingDevice> device_;
  std::map<int, QPoint> held_;
};

}  // namespace zr::testing
