#include <corvidex/first_show.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLoggingCategory>
#include <QTimer>
#include <QWindow>

namespace cvx {

namespace {
// Off unless asked for (QT_LOGGING_RULES="cvx.startup.debug=true").
Q_LOGGING_CATEGORY(lcFirstShow, "cvx.startup", QtInfoMsg)

class FirstShowWatcher : public QObject {
public:
  explicit FirstShowWatcher(QObject* parent) : QObject(parent) { started_.start(); }

protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Expose && watched->isWindowType() && static_cast<QWindow*>(watched)->isExposed()) {
      qApp->removeEventFilter(this);
      // The expose paints the window before the loop's next turn: the line comes after that paint.
      QTimer::singleShot(0, this, [this] {
        qCDebug(lcFirstShow, "first window shown %lld ms after the application", static_cast<long long>(started_.elapsed()));
        deleteLater();
      });
    }
    return false;
  }

private:
  QElapsedTimer started_;
};
}  // namespace

void markFirstShow() {
  if (!lcFirstShow().isDebugEnabled()) return;
  qApp->installEventFilter(new FirstShowWatcher(qApp));
}

}  // namespace cvx
