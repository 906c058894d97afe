/*
 * Turns a session's quality figures into six labelled rows and draws them in a translucent box.
 * qualityMonitorRows chooses the texts and touches no widget. The constructor creates the labels
 * once, and refresh finds them again by object name and rewrites them, first with the model's
 * current value and then on each change.
 */
#include "dialogs/overlays/quality_monitor.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace zr {

namespace {
QString orDash(const std::optional<std::string>& v) { return v ? QString::fromStdString(*v) : QString("-"); }
}  // namespace

std::vector<QualityRow> qualityMonitorRows(const QualityMonitorData& d) {
  QString delay = "-ms";
  if (d.delay) {
    QString fps = QString::fromStdString(d.fps.value_or(""));
    // With spaces and zeros removed, a text such as "0" or "0 0" becomes empty and the delay reads
    // 0ms; "30" leaves "3", so the delay is kept. A missing frame rate counts as zero.
    fps.remove(' ').remove('0');
    delay = fps.isEmpty() ? QString("0ms") : QString::fromStdString(*d.delay) + "ms";
  }
  return {{"Speed", orDash(d.speed)},       {"FPS", orDash(d.fps)},
          {"Delay", delay, true},           {"Target Bitrate", orDash(d.targetBitrate) + "kb"},
          {"Codec", orDash(d.codecFormat)}, {"Chroma", orDash(d.chroma)}};
}

QualityMonitor::QualityMonitor(Observable<QualityMonitorData>& model, QWidget* parent) : QWidget(parent) {
  setObjectName("qualityMonitor");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  box_ = new QWidget(this);
  box_->setObjectName("qualityMonitorBox");
  box_->setMaximumWidth(200);
  box_->setAttribute(Qt::WA_StyledBackground);
  box_->setStyleSheet("QWidget#qualityMonitorBox{background:rgba(33,33,33,150);}");
  auto* grid = new QGridLayout(box_);
  grid->setContentsMargins(8, 8, 8, 8);
  grid->setColumnStretch(0, 8);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(2, 8);
  // The number of label pairs must match the rows from qualityMonitorRows, since refresh looks up
  // a pair for each row and uses it without a null check.
  for (int i = 0; i < 6; ++i) {
    auto* label = new QLabel(box_);
    label->setObjectName(QString("qualityLabel%1").arg(i));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setStyleSheet("color:rgb(210,210,210);");
    auto* value = new QLabel(box_);
    value->setObjectName(QString("qualityValue%1").arg(i));
    value->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Plain text shows the figure as it is; by default a QLabel may take markup-like text for rich
    // text.
    value->setTextFormat(Qt::PlainText);
    grid->addWidget(label, i, 0);
    grid->addWidget(value, i, 2);
  }
  outer->addWidget(box_, 0, Qt::AlignLeft | Qt::AlignTop);
  refresh(model.value());
  // Listening starts only after the labels exist, as refresh needs them.
  sub_ = model.listen([this](const QualityMonitorData& d) { refresh(d); });
}

void QualityMonitor::refresh(const QualityMonitorData& data) {
  // The rows are rewritten even while hidden, so they are current when the flag turns on.
  setVisible(data.show);
  const auto rows = qualityMonitorRows(data);
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    auto* label = box_->findChild<QLabel*>(QString("qualityLabel%1").arg(i));
    auto* value = box_->findChild<QLabel*>(QString("qualityValue%1").arg(i));
    label->setText(rows[i].label);
    value->setText(rows[i].value);
    value->setStyleSheet(rows[i].green ? "color:rgb(76,175,80);" : "color:white;");
  }
}

}  // namespace zr
