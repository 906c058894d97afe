/*
 * Works through queued overwrite questions one after another. A periodic timer looks for waiting
 * events; once it finds some it stops itself and spawns a single run, which empties the queue from
 * the front and then restarts the timer. Before an event is consumed, the loop copies its current
 * answer and skip flag into it, and the event's callback passes both on to the models. That state
 * lives in the loop between events and is cleared when the queue runs dry.
 */
#include "transfer/file_dialog_event_loop.h"

#include "transfer/transfer_log.h"
#include "transfer/transfer_models.h"

#include <cstdlib>

namespace zr {

namespace {

// The id may come as a number or as text: 12 and "12" both give 12. A value such as 1.5 or null
// dumps to text with other characters and gives none.
std::optional<int> jobIdOf(const OJson& data) {
  if (!data.is_object() || !data.contains("id")) return std::nullopt;
  const OJson& v = data["id"];
  std::string text = v.is_string() ? v.get<std::string>() : v.dump();
  if (text.empty()) return std::nullopt;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  for (size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
  // Digits alone can still be too large for an int: "99999999999" makes std::stoi throw, which
  // also gives none.
  try {
    return std::stoi(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string choiceText(std::optional<bool> v) { return v ? (*v ? "true" : "false") : "null"; }

}  // namespace

template <class EventType, class Data>
QCoro::Task<> BaseEvent<EventType, Data>::consume() {
  Callback callback = findCallback(type);
  if (!callback) co_return;
  co_await callback(data);
}

template <class EventType, class Data>
void BaseEventLoop<EventType, Data>::onReady() {
  if (running_) return;  // the run in progress polls again when it ends
  timer_ = scope_.clock().periodic(kPoll, [this] { tick(); });
}

template <class EventType, class Data>
void BaseEventLoop<EventType, Data>::tick() {
  if (evts_.empty()) return;
  // The timer stops and the flag goes up before the run is created, because a QCoro task starts at
  // once and may reach its last lines before spawn is even called. Set afterwards, the flag could
  // stay true with no run behind it.
  timer_.cancel();
  running_ = true;
  scope_.spawn(consumeAll(), "file dialog events");
}

template <class EventType, class Data>
QCoro::Task<> BaseEventLoop<EventType, Data>::consumeAll() {
  co_await onEventsStartConsuming();
  while (!evts_.empty()) {
    // The event leaves the queue before it is awaited, so questions pushed meanwhile line up
    // behind it and this same loop takes them.
    std::unique_ptr<Event> event = std::move(evts_.front());
    evts_.pop_front();
    co_await onPreConsume(*event);
    try {
      co_await event->consume();
    } catch (const std::exception& e) {
      // The questions behind it still wait for their answers.
      qCDebug(lcTransfer).noquote() << "FileDialogEventLoop: consume failed:" << e.what();
    }
    co_await onPostConsume(*event);
  }
  co_await onEventsClear();
  running_ = false;
  timer_ = scope_.clock().periodic(kPoll, [this] { tick(); });
}

template class BaseEvent<FileDialogType, OJson>;
template class BaseEventLoop<FileDialogType, OJson>;

std::string fileDialogTypeText(FileDialogType t) {
  return t == FileDialogType::overwrite ? "FileDialogType.overwrite" : "FileDialogType.unknown";
}

FileTransferModels* FileDialogEvent::model() const {
  auto p = fileModel.lock();
  return p ? *p : nullptr;
}

FileDialogEvent::Callback FileDialogEvent::findCallback(FileDialogType t) {
  FileTransferModels* m = model();
  if (!m || t != FileDialogType::overwrite) return {};
  // The answers are copied into the callback here, so onPreConsume must have set them on the event
  // beforehand.
  const std::optional<bool> confirm = overrideConfirm;
  const bool skipping = skip;
  return [m, confirm, skipping](OJson evt) { return m->overrideFileConfirm(std::move(evt), confirm, skipping); };
}

QCoro::Task<> FileDialogEventLoop::onPreConsume(Event& base) {
  auto& event = static_cast<FileDialogEvent&>(base);
  FileTransferModels* m = event.model();
  const std::optional<int> id = jobIdOf(event.data);
  std::optional<int> batch;
  if (m && id) batch = m->jobController.transferConflictBatchId(*id);
  const bool keepRemembered = m && m->jobController.isTransferConflictRememberBatch(batch);
  // Moving from batch 3 to batch 4 forgets the answer given for 3, while a further question of
  // batch 3 still finds it. Two questions without a batch compare equal and share the state as
  // well.
  if (batch != batchId_ && !keepRemembered) {
    batchId_ = batch;
    overrideConfirm_.reset();
    skip_ = false;
  } else {
    batchId_ = batch;
  }
  if (keepRemembered) {
    overrideConfirm_ = m->jobController.transferConflictRememberOverrideConfirm(batch);
    // A remembered batch with no stored answer means that its conflicts are skipped.
    skip_ = !overrideConfirm_.has_value();
  }
  event.setOverrideConfirm(overrideConfirm_);
  event.setSkip(skip_);
  qCDebug(lcTransfer).noquote() << QString::fromStdString(
      "FileDialogEventLoop: consuming<jobId: " + (id ? std::to_string(*id) : std::string("null")) +
      " batchId: " + (batch ? std::to_string(*batch) : std::string("null")) +
      " overrideConfirm: " + choiceText(overrideConfirm_) + ", skip: " + (skip_ ? "true" : "false") + ">");
  co_return;
}

QCoro::Task<> FileDialogEventLoop::onEventsClear() {
  batchId_.reset();
  overrideConfirm_.reset();
  skip_ = false;
  co_return;
}

}  // namespace zr
