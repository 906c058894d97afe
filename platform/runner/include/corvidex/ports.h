#pragma once
// Receive ports: how posts from any core thread reach a window's event loop.

#include <corvidex/value.h>

#include <QObject>

#include <functional>
#include <memory>
#include <string>

namespace cvx {

struct PortState;

class ReceivePort {
public:
  using Handler = std::function<void(Value)>;

  // The port delivers on the thread of `context` and stops when it is destroyed.
  ReceivePort(QObject* context, std::string name, Handler handler);
  ~ReceivePort();
  ReceivePort(const ReceivePort&) = delete;
  ReceivePort& operator=(const ReceivePort&) = delete;

  int64_t nativeId() const;
  const std::string& name() const;
  bool isOpen() const;
  // Idempotent; afterwards the post function refuses this port and queued
  // messages are dropped.
  void close();

private:
  std::shared_ptr<PortState> state_;
};

// The engine's post function, handed to the core. Thread-safe.
extern "C" bool cvx_post_message(int64_t port, CvxValue* message);

// Number of ports open in the process (for tests of port leaks).
size_t openPortCount();

}  // namespace cvx
