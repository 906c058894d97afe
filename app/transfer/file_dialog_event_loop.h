#pragma once
// The overwrite questions of a session, one at a time: a generic queue polled every 100 ms
// that runs its events to the end in arrival order, and its file-dialog form, which loads
// the remembered answer of a question's conflict batch before the question is handled.

#include "foundation/ffi/session_scope.h"

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>


#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zr {

using OJson = nlohmann::ordered_json;

template <class EventType, class Data>
class BaseEvent {
public:
  using Callback = std::function<QCoro::Task<>(Data)>;
  BaseEvent(EventType type, Data data) : type(type), data(std::move(data)) {}
  virtual ~BaseEvent() = default;
  EventType type;
  Data data;
  virtual Callback findCallback(EventType type) = 0;
  QCoro::Task<> consume();
};

template <class EventType, class Data>
class BaseEventLoop {
public:
  using Event = BaseEvent<EventType, Data>;
  static constexpr std::chrono::milliseconds kPoll{100};
  explicit BaseEventLoop(SessionScope& scope) : scope_(scope) {}
  virtual ~BaseEventLoop() = default;
  BaseEventLoop(const BaseEventLoop&) = delete;
  BaseEventLoop& operator=(const BaseEventLoop&) = delete;

  void onReady();
  void pushEvent(std::unique_ptr<Event> event) { evts_.push_back(std::move(event)); }
  void close() { timer_.cancel(); }
  size_t queued() const { return evts_.size(); }
  bool running() const { return running_; }

protected:
  virtual QCoro::Task<> onPreConsume(Event&) { co_return; }
  virtual QCoro::Task<> onPostConsume(Event&) { co_return; }
  virtual QCoro::Task<> onEventsClear() { co_return; }
  virtual QCoro::Task<> onEventsStartConsuming() { co_return; }
  SessionScope& scope_;

private:
  void tick();
  QCoro::Task<> consumeAll();

  std::deque<std::unique_ptr<Event>> evts_;
  TimerHandle timer_;
  bool running_ = false;
};

enum class FileDialogType { overwrite, unknown };
std::string fileDialogTypeText(FileDialogType t);

class FileTransferModels;

class FileDialogEvent : public BaseEvent<FileDialogType, OJson> {
public:
  FileDialogEvent(FileDialogType type, OJson data, std::weak_ptr<FileTransferModels*> fileModel)
      : BaseEvent(type, std::move(data)), fileModel(std::move(fileModel)) {}
  // Held weakly: a question left in the queue keeps no closed session alive.
  std::weak_ptr<FileTransferModels*> fileModel;
  std::optional<bool> overrideConfirm;
  bool skip = false;
  void setOverrideConfirm(std::optional<bool> v) { overrideConfirm = v; }
  void setSkip(bool v) { skip = v; }
  Callback findCallback(FileDialogType type) override;
  FileTransferModels* model() const;
};

class FileDialogEventLoop : public BaseEventLoop<FileDialogType, OJson> {
public:
  using BaseEventLoop::BaseEventLoop;
  void setOverrideConfirm(std::optional<bool> v) { overrideConfirm_ = v; }
  void setSkip(bool v) { skip_ = v; }
  std::optional<int> batchId() const { return batchId_; }

protected:
  QCoro::Task<> onPreConsume(Event& event) override;
  QCoro::Task<> onEventsClear() override;

private:
  std::optional<int> batchId_;
  std::optional<bool> overrideConfirm_;
  bool skip_ = false;
};

}  // namespace zr
