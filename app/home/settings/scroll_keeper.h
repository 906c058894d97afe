#pragma once
// A settings column that a change rebuilds as a whole keeps its place: the first row in
// view stays where it was on screen (so the next click lands on the option under the
// pointer), also while cards above it fill in later, and a row that the change made appear
// is scrolled into view once the new column is laid out.

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

class QScrollArea;
class QWidget;

namespace zr {

class ScrollKeeper : public QObject {
public:
  explicit ScrollKeeper(QScrollArea* area);
  // Before the old column goes.
  void beforeRebuild();
  // Once the new column is in the area.
  void afterRebuild();

private:
  void later();
  void place();
  QWidget* find(const QString& id) const;

  QScrollArea* area_;
  bool built_ = false;
  bool rebuilding_ = false;
  bool placing_ = false;
  bool pending_ = false;
  QString anchor_;
  int anchorOffset_ = 0;
  QSet<QString> before_;
  // A row of the column: a rebuild may replace the column before the row is placed.
  QPointer<QWidget> appeared_;
};

}  // namespace zr
