// The task properties sheet: three pages over the open task's settings in
// memory (general, performance, URL filter). A page takes its values over on
// OK only when it was shown; the task file gets them when the task closes.
// During a run the sheet opens with its editing controls disabled, and OK
// changes nothing the run could have let the user change.
#pragma once

#include <QDialog>

#include <array>

#include "task/task_settings.h"

class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace trelliq::ui {

class PropertiesSheet : public QDialog {
  Q_OBJECT

 public:
  // `settings` must outlive the sheet; `run_active` is whether a run (or
  // its stopping) is in progress as the sheet opens.
  PropertiesSheet(task::TaskSettings& settings, bool run_active, QWidget* parent = nullptr);

  enum Page { kGeneralPage = 0, kPerformancePage = 1, kFilterPage = 2 };

 protected:
  // Enter in a scope's entry line adds it instead of pressing OK.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct ScopeGroup {
    QListWidget* list = nullptr;
    QLineEdit* entry = nullptr;
  };

  QWidget* MakeGeneralPage();
  QWidget* MakePerformancePage();
  QWidget* MakeFilterPage();
  QWidget* MakeScopeGroup(QWidget* page, const QString& explanation, const char* name,
                          ScopeGroup& group);
  // Fills a page from the settings the first time it is shown.
  void PageShown(int index);
  void TakeOver();

  task::TaskSettings& settings_;
  const bool editable_;
  QTabWidget* pages_ = nullptr;
  std::array<bool, 3> shown_ = {false, false, false};

  QLineEdit* depth_ = nullptr;
  QListWidget* start_urls_ = nullptr;
  std::array<QLineEdit*, 5> performance_ = {};  // threads, network, running, speed, file
  ScopeGroup includeds_;
  ScopeGroup excludeds_;
};

}  // namespace trelliq::ui
