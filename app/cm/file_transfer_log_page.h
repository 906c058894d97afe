#pragma once
// The side page of a file-transfer connection in the connection manager: the selected
// connection's file log, one card per row, oldest at the top.

#include "cm/cm_file_model.h"

#include <QWidget>

class QVBoxLayout;

namespace zr {

class FileTransferLogPage : public QWidget {
public:
  FileTransferLogPage(WindowScope& scope, CmFileLogModel& model, QWidget* parent = nullptr);

private:
  void follow();
  void rebuild();
  QWidget* card(const CmFileLog& row);

  WindowScope& scope_;
  CmFileLogModel& model_;
  QVBoxLayout* column_ = nullptr;
  Subscription current_;
  Subscription rows_;
};

}  // namespace zr
