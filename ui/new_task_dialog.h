// The new-task dialog: the maximum depth and the start URLs of a task at
// birth, then the task file's name; creates the task and hands its path to
// the caller, which opens it. Every other setting takes its default.
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QListWidget;

namespace trelliq::ui {

class NewTaskDialog : public QDialog {
  Q_OBJECT

 public:
  explicit NewTaskDialog(QWidget* parent = nullptr);

  // The task file that was created; empty unless the dialog was accepted.
  const QString& task_file_path() const { return task_file_path_; }

 protected:
  // Enter in the entry line adds the URL instead of pressing OK.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Add();
  void GenerateBatch();
  void SaveAndLoad();

  QLineEdit* depth_ = nullptr;
  QListWidget* urls_ = nullptr;
  QLineEdit* entry_ = nullptr;
  QString task_file_path_;
};

}  // namespace trelliq::ui
