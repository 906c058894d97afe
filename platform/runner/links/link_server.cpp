// One main window per user and configuration receives the links of later
// starts over a local socket that only this user can open.
#include <corvidex/links.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QtEndian>

#ifdef _WIN32
#include <QLockFile>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <memory>

namespace cvx::links {

namespace {

// Answers of the receiving side.
constexpr char kTaken = '\x01';
constexpr char kRefused = '\x00';
constexpr int kReceiveLimitMs = 5000;
constexpr int kHandOffLimitMs = 3000;
// The running main window may hold the claim a moment before it listens.
constexpr int kConnectRetryMs = 200;
// It retries for as long as the hand-off may take.
constexpr int kConnectAttempts = kHandOffLimitMs / kConnectRetryMs;

// Which process holds the channel. The system lets go of the lock when its holder ends, however it
// ends, so no holder's death leaves it stale, and taking it writes nothing that must reach the disk.
class ChannelLock {
public:
  ChannelLock() = default;
  ChannelLock(const ChannelLock&) = delete;
  ChannelLock& operator=(const ChannelLock&) = delete;
#ifdef _WIN32
  bool tryLock(const QString& path) {
    file_ = std::make_unique<QLockFile>(path);
    file_->setStaleLockTime(0);
    return file_->tryLock(0);
  }

private:
  std::unique_ptr<QLockFile> file_;
#else
  ~ChannelLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool tryLock(const QString& path) {
    // Never through a link planted in its place.
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return false;
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    ::close(fd_);
    fd_ = -1;
    return false;
  }

private:
  int fd_ = -1;
#endif
};

struct Instance {
  std::unique_ptr<ChannelLock> lock;
  QPointer<QLocalServer> server;
  QPointer<QObject> pendingListen;
};

Instance& instance() {
  static Instance i;
  return i;
}

QString channelKey() {
  QByteArray seed = qgetenv("ZANTORREMOTE_CONFIG_DIR");
#ifdef _WIN32
  seed += '\n' + qgetenv("USERNAME");
#endif
  return QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Sha256).toHex().left(16));
}

// A folder only this user can enter.
QString privateDir() {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  return dir.isEmpty() ? QDir::tempPath() : dir;
}

QString lockPath() { return QDir(privateDir()).filePath(QStringLiteral("corvidex-links-%1.lock").arg(channelKey())); }

void receive(QLocalSocket* socket) {
  auto buffer = std::make_shared<QByteArray>();
  auto done = std::make_shared<bool>(false);
  auto* timer = new QTimer(socket);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); });
  timer->start(kReceiveLimitMs);
  QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer, done] {
    if (*done) {
      socket->readAll();
      return;
    }
    buffer->append(socket->readAll());
    if (buffer->size() < 4) return;
    const quint32 size = qFromBigEndian<quint32>(buffer->constData());
    if (size > static_cast<quint32>(kMaxLinkBytes)) {
      *done = true;
      socket->write(&kRefused, 1);
      socket->disconnectFromServer();
      publishError("a handed-over link is longer than " + std::to_string(kMaxLinkBytes) + " bytes");
      return;
    }
    if (buffer->size() < 4 + static_cast<qsizetype>(size)) return;
    *done = true;
    std::string link(buffer->constData() + 4, size);
    buffer->clear();
    socket->write(&kTaken, 1);
    socket->disconnectFromServer();
    publish(std::move(link));
  });
}

}  // namespace

QString serverName() {
  const QString name = QStringLiteral("corvidex-links-%1").arg(channelKey());
#ifdef _WIN32
  return name;
#else
  return QDir(privateDir()).filePath(name);
#endif
}

namespace {

bool takeLock() {
  auto& inst = instance();
  if (inst.lock) return true;
  auto lock = std::make_unique<ChannelLock>();
  if (!lock->tryLock(lockPath())) return false;
  inst.lock = std::move(lock);
  return true;
}

void listen() {
  auto& inst = instance();
  if (inst.server || !inst.lock) return;
  const QString name = serverName();
  // A socket file left by a holder that ended without cleaning up.
  QLocalServer::removeServer(name);
  auto* server = new QLocalServer(QCoreApplication::instance());
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(name)) {
    std::fprintf(stderr, "corvidex: links of later starts cannot be received: %s\n", qPrintable(server->errorString()));
    delete server;
    return;
  }
  QObject::connect(server, &QLocalServer::newConnection, server, [server] {
    while (QLocalSocket* socket = server->nextPendingConnection()) receive(socket);
  });
  inst.server = server;
}

// Listens once the process's first window is on screen, or after a while when none shows:
// a later start retries its connection, so the listening need not stand before the first paint.
class ListenAfterFirstShow : public QObject {
public:
  ListenAfterFirstShow() : QObject(QCoreApplication::instance()) {
    QCoreApplication::instance()->installEventFilter(this);
    QTimer::singleShot(kListenFallbackMs, this, [this] { run(); });
  }

protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    // The expose paints the window before the loop's next turn.
    if (e->type() == QEvent::Expose && watched->isWindowType()) QTimer::singleShot(0, this, [this] { run(); });
    return false;
  }

private:
  static constexpr int kListenFallbackMs = 300;
  void run() {
    if (ran_) return;
    ran_ = true;
    QCoreApplication::instance()->removeEventFilter(this);
    deleteLater();
    listen();
  }
  bool ran_ = false;
};

}  // namespace

bool claim() {
  if (!takeLock()) return false;
  listen();
  return true;
}

void release() {
  auto& inst = instance();
  delete inst.pendingListen.data();
  if (inst.server) {
    inst.server->close();
    delete inst.server.data();
  }
  inst.lock.reset();
}

bool isClaimed() { return instance().lock != nullptr; }

void handOff(const std::string& link, QObject* context, std::function<void(bool)> done) {
  if (link.size() > static_cast<size_t>(kMaxLinkBytes)) {
    QMetaObject::invokeMethod(
        context, [done] { done(false); }, Qt::QueuedConnection);
    return;
  }
  QByteArray message(4, '\0');
  qToBigEndian<quint32>(static_cast<quint32>(link.size()), message.data());
  message.append(link.data(), static_cast<qsizetype>(link.size()));

  auto* socket = new QLocalSocket(context);
  auto* limit = new QTimer(socket);
  auto finished = std::make_shared<bool>(false);
  auto attempts = std::make_shared<int>(1);
  auto connected = std::make_shared<bool>(false);
  auto finish = [socket, finished, done](bool taken) {
    if (*finished) return;
    *finished = true;
    socket->abort();
    socket->deleteLater();
    done(taken);
  };
  auto readAnswer = [socket, finish] {
    if (socket->bytesAvailable() < 1) return false;
    char answer = kRefused;
    socket->read(&answer, 1);
    finish(answer == kTaken);
    return true;
  };
  limit->setSingleShot(true);
  QObject::connect(limit, &QTimer::timeout, socket, [finish] { finish(false); });
  limit->start(kHandOffLimitMs);
  QObject::connect(socket, &QLocalSocket::connected, socket, [socket, message, connected] {
    *connected = true;
    socket->write(message);
  });
  QObject::connect(socket, &QLocalSocket::readyRead, socket, readAnswer);
  QObject::connect(socket, &QLocalSocket::errorOccurred, socket,
                   [socket, finish, readAnswer, attempts, connected](QLocalSocket::LocalSocketError) {
                     if (readAnswer()) return;
                     if (*connected || *attempts >= kConnectAttempts) {
                       finish(false);
                       return;
                     }
                     ++*attempts;
                     QTimer::singleShot(kConnectRetryMs, socket, [socket] { socket->connectToServer(serverName()); });
                   });
  socket->connectToServer(serverName());
}

bool handOffWithoutGui(int& argc, char** argv) {
  // Read as the application reads them; a start without a link makes no application here.
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  if (!isMainWindowStart(args)) return false;
  const auto link = linkFromArguments(args);
  if (!link) return false;
  QCoreApplication app(argc, argv);
  {
    // A lock this start can take means that no main window runs: nothing to hand to.
    ChannelLock probe;
    if (probe.tryLock(lockPath())) return false;
  }
  bool finished = false, taken = false;
  handOff(*link, &app, [&](bool t) {
    finished = true;
    taken = t;
    QCoreApplication::quit();
  });
  if (!finished) app.exec();
  return taken;
}

bool startOrHandOff(const QStringList& args, std::function<void()> proceed, std::function<void()> handedOff) {
  auto later = [](std::function<void()> f) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(f), Qt::QueuedConnection);
  };
  if (!isMainWindowStart(args)) {
    later(std::move(proceed));
    return true;
  }
  const auto link = linkFromArguments(args);
  setInitialLink(link);
  // Without a link there is nothing to hand over: such a start runs on its own.
  if (takeLock() || !link) {
    if (isClaimed() && !instance().server && !instance().pendingListen)
      instance().pendingListen = new ListenAfterFirstShow();
    later(std::move(proceed));
    return true;
  }
  handOff(*link, QCoreApplication::instance(),
          [proceed = std::move(proceed), handedOff = std::move(handedOff)](bool taken) {
            // When the running one does not take it, this start opens the link itself.
            if (taken)
              handedOff();
            else
              proceed();
          });
  return false;
}

}  // namespace cvx::links
