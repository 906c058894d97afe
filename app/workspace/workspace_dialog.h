#pragma once
// What every dialog of the technician workspace shares: a view that owns its state and a scope
// of its own (its requests end with it, so a reply after the close is dropped), one error line,
// its buttons, and the frame that shows it over the page as an awaited overlay.

#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "foundation/core/scope.h"

#include <nlohmann/json.hpp>

#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zr {

inline constexpr const char* kSavingLabel = "Saving\u2026";

// The text of a JSON key, or empty.
std::string jsonText(const nlohmann::ordered_json& j, const char* key);
// The record's "siteName", else its "pcName".
std::string computerLabel(const nlohmann::ordered_json& device);
// `text` as it fits in `lines` lines of `width`, the last one cut with an ellipsis.
QString elidedToLines(const QString& text, const QFont& font, int width, int lines);
// Puts `text` on the clipboard; false when it did not take it.
bool copyToClipboard(const QString& text);

class WorkspaceDialogView : public QWidget {
public:
  WorkspaceDialogView(Scope& outer, const char* name, QWidget* parent = nullptr);
  ~WorkspaceDialogView() override;

  Scope& scope() { return *scope_; }
  QLabel* titleLabel() const { return title_; }
  // What the frame shows as the title: the label, with the close icon when there is one.
  QWidget* titleWidget() const { return titleRow_ ? titleRow_ : static_cast<QWidget*>(title_); }
  const std::vector<QWidget*>& actionButtons() const { return actions_; }
  QString errorText() const { return errorLine_->text(); }
  // Escape: the view decides (it may refuse while saving).
  virtual void cancel() = 0;
  // Enter outside a button; nothing by default.
  virtual void submit() {}

protected:
  // A button of the dialog's action row, in order.
  QPushButton* addAction(const QString& text, const char* name, std::function<void()> pressed, bool outline = false);
  // A close icon at the title's end (tooltip "Cancel"), which cancels as Escape does.
  QToolButton* addTitleClose(const char* name);
  // Shows the message, or hides the line for an empty one.
  void setError(const QString& message);
  QLabel* errorLine() const { return errorLine_; }

private:
  std::unique_ptr<Scope> scope_;
  QLabel* title_;
  QWidget* titleRow_ = nullptr;
  QLabel* errorLine_;
  std::vector<QWidget*> actions_;
};

// Shows the view that `make` builds (given the dialog's close function) and answers its result.
template <class T, class View>
CoreFuture<std::optional<T>> showWorkspaceDialog(OverlayDialogManager& dialogs,
                                                 std::function<View*(std::function<void(std::optional<T>)>)> make,
                                                 bool clickOutsideCloses, int width) {
  OverlayDialogManager::Builder<T> builder = [make, width](DialogContext<T>& ctx) -> QWidget* {
    View* view = make(ctx.close);
    CustomAlertDialogOptions options;
    options.title = view->titleWidget();
    options.content = view;
    options.actions = view->actionButtons();
    options.contentMaxWidth = width;
    // The dialog holds these and the view as its content: they run only while the view stands.
    options.onSubmit = [view] { view->submit(); };
    options.onCancel = [view] { view->cancel(); };
    return new CustomAlertDialog(*ctx.scope, std::move(options));
  };
  return dialogs.show<T>(std::move(builder), clickOutsideCloses, false);
}

}  // namespace zr
