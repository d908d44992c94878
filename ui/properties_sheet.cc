/*
 * Shows a task's settings on three tabs and writes them back to the caller's object when the user
 * confirms. Each tab is filled the first time it is shown, and `shown_` records that; on
 * confirmation a tab never shown is skipped, because its widgets are still blank and would wipe
 * the settings behind them. Cancelling leaves the settings as they were. While a run is active the
 * editing controls are disabled, but lists can still be exported.
 */
#include "ui/properties_sheet.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "task/dialog_rules.h"
#include "ui/ui_text.h"
#include "ui/url_list_box.h"

namespace trelliq::ui {
namespace {

// Ids for StringText, not tab positions: the filter page has 220 and the performance page 221, yet
// the filter tab comes last.
constexpr int kStrSheetCaption = 258;
constexpr int kStrGeneralPage = 219;
constexpr int kStrFilterPage = 220;
constexpr int kStrPerformancePage = 221;

QPushButton* MakeButton(QWidget* parent, const QString& text, const QString& name) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  // An auto-default button would take Enter from the OK button whenever it had the focus; with
  // this off, Enter goes on confirming the sheet.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

// Keeps a reference to `settings`, which must therefore outlive the sheet. Whether fields can be
// edited is decided once, here: a run that starts or ends while the sheet is open does not change
// it.
PropertiesSheet::PropertiesSheet(task::TaskSettings& settings, bool run_active, QWidget* parent)
    : QDialog(parent), settings_(settings), editable_(!run_active) {
  setWindowTitle(StringText(kStrSheetCaption));
  setModal(true);
  pages_ = new QTabWidget(this);
  pages_->setObjectName(QStringLiteral("pages"));
  // PageShown and TakeOver find a page by its tab index, so the order of these calls has to agree
  // with the page constants.
  pages_->addTab(MakeGeneralPage(), StringText(kStrGeneralPage));
  pages_->addTab(MakePerformancePage(), StringText(kStrPerformancePage));
  pages_->addTab(MakeFilterPage(), StringText(kStrFilterPage));

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("ok"));
  ok->setDefault(true);
  QPushButton* cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancel"));
  cancel->setAutoDefault(false);
  connect(ok, &QPushButton::clicked, this, &PropertiesSheet::TakeOver);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pages_);
  layout->addWidget(buttons);
  resize(560, 520);

  // The first tab became current as it was added, before this connection existed, and selecting
  // the tab that is already current emits no signal. The general page is therefore filled by a
  // direct call; should the signal arrive as well, `shown_` makes the second call return at once.
  connect(pages_, &QTabWidget::currentChanged, this, &PropertiesSheet::PageShown);
  pages_->setCurrentIndex(kGeneralPage);
  PageShown(kGeneralPage);
}

QWidget* PropertiesSheet::MakeGeneralPage() {
  auto* page = new QWidget;
  depth_ = new QLineEdit(page);
  depth_->setObjectName(QStringLiteral("depth"));
  // Disabled whether or not a run is active: the depth is only displayed, and TakeOver does not
  // read it back. The start URLs below are likewise only for copying and exporting.
  depth_->setEnabled(false);
  depth_->setMaximumWidth(60);
  start_urls_ = new QListWidget(page);
  start_urls_->setObjectName(QStringLiteral("startUrls"));
  start_urls_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  QPushButton* copy = MakeButton(page, QStringLiteral("复制(&C)"), QStringLiteral("copy"));
  QPushButton* exporting = MakeButton(page, QStringLiteral("导出..."), QStringLiteral("export"));
  connect(copy, &QPushButton::clicked, this, [this] { CopySelectedEntries(*start_urls_); });
  connect(exporting, &QPushButton::clicked, this, [this] { ExportEntries(this, *start_urls_); });

  auto* depth_row = new QHBoxLayout;
  depth_row->addWidget(new QLabel(QStringLiteral("探测深度:"), page));
  depth_row->addWidget(depth_);
  depth_row->addWidget(new QLabel(QStringLiteral("max.8"), page));
  depth_row->addStretch();
  auto* side = new QVBoxLayout;
  side->addWidget(copy);
  side->addWidget(exporting);
  side->addStretch();
  auto* list_row = new QHBoxLayout;
  list_row->addWidget(start_urls_, 1);
  list_row->addLayout(side);
  auto* layout = new QVBoxLayout(page);
  layout->addLayout(depth_row);
  layout->addWidget(new QLabel(QStringLiteral("起始网址:"), page));
  layout->addLayout(list_row);
  return page;
}

QWidget* PropertiesSheet::MakePerformancePage() {
  auto* page = new QWidget;
  // The row order is a contract: row i becomes `performance_[i]`, and the pointer arrays in
  // PageShown and TakeOver list their texts in the same order. A row moved here alone would put,
  // say, the time limit into the speed limit. The range is only label text; what the user types is
  // passed on as it stands.
  const struct {
    const char* label;
    const char* range;
    const char* name;
  } rows[] = {
      {"最大下载线程:", "1-6", "maxThread"},
      {"网络响应超时:", "3-15s", "connTimeout"},
      {"运行时间限制:", "0-72000s", "secMaxRunning"},
      {"下载速度限制:", "0-256KB/s", "kbMaxDownloadSpeed"},
      {"文件下载超时:", "10-120s", "fileTimeout"},
  };
  auto* grid = new QGridLayout;
  for (int i = 0; i < 5; ++i) {
    auto* edit = new QLineEdit(page);
    edit->setObjectName(QLatin1String(rows[i].name));
    edit->setMaximumWidth(90);
    edit->setEnabled(editable_);
    performance_[static_cast<std::size_t>(i)] = edit;
    grid->addWidget(new QLabel(QString::fromUtf8(rows[i].label), page), i, 0);
    grid->addWidget(edit, i, 1);
    grid->addWidget(new QLabel(QLatin1String(rows[i].range), page), i, 2);
  }
  grid->setColumnStretch(3, 1);
  auto* layout = new QVBoxLayout(page);
  layout->addLayout(grid);
  layout->addWidget(new QLabel(QStringLiteral("卷剩余空间少于 100M 时将自动停止运行"), page));
  layout->addStretch();
  return page;
}

// Builds one list with its entry line and buttons, and stores the list and the entry in `group`
// for the other methods to use. `name` prefixes the object names, so "include" gives includeList,
// includeEntry and includeAdd.
QWidget* PropertiesSheet::MakeScopeGroup(QWidget* page, const QString& explanation,
                                         const char* name, ScopeGroup& group) {
  auto* box = new QGroupBox(page);
  const QString prefix = QLatin1String(name);
  group.list = new QListWidget(box);
  group.list->setObjectName(prefix + QStringLiteral("List"));
  group.list->setSelectionMode(QAbstractItemView::SingleSelection);
  group.entry = new QLineEdit(box);
  group.entry->setObjectName(prefix + QStringLiteral("Entry"));
  group.entry->setEnabled(editable_);
  group.entry->installEventFilter(this);
  QPushButton* add = MakeButton(box, QStringLiteral("添加"), prefix + QStringLiteral("Add"));
  QPushButton* exporting =
      MakeButton(box, QStringLiteral("导出..."), prefix + QStringLiteral("Export"));
  QPushButton* import =
      MakeButton(box, QStringLiteral("导入..."), prefix + QStringLiteral("Import"));
  QPushButton* remove = MakeButton(box, QStringLiteral("删除"), prefix + QStringLiteral("Delete"));
  // Export is left out because it does not change the list, so it stays usable during a run.
  for (QPushButton* button : {add, import, remove}) button->setEnabled(editable_);

  // The slots run long after this call and reach the widgets through this pointer, so `group` must
  // live as long as the sheet, as the members passed by MakeFilterPage do.
  ScopeGroup* target = &group;
  connect(add, &QPushButton::clicked, this, [this, target] {
    AddTypedEntry(this, *target->list, *target->entry, task::UrlListKind::kScopes);
  });
  connect(exporting, &QPushButton::clicked, this,
          [this, target] { ExportEntries(this, *target->list); });
  connect(import, &QPushButton::clicked, this,
          [this, target] { ImportEntries(this, *target->list, task::UrlListKind::kScopes); });
  connect(remove, &QPushButton::clicked, this, [target] { DeleteCurrentEntry(*target->list); });

  auto* buttons = new QVBoxLayout;
  for (QPushButton* button : {add, exporting, import, remove}) buttons->addWidget(button);
  buttons->addStretch();
  auto* grid = new QGridLayout(box);
  auto* text = new QLabel(explanation, box);
  text->setWordWrap(true);
  grid->addWidget(text, 0, 0, 1, 2);
  grid->addWidget(group.list, 1, 0);
  grid->addLayout(buttons, 1, 1, 2, 1);
  grid->addWidget(group.entry, 2, 0);
  return box;
}

// The two boxes differ only in text, name prefix and target group. The texts tell the user that
// the first list marks out the search range, with an empty list meaning the whole Internet, and
// that the second cuts pieces out of it.
QWidget* PropertiesSheet::MakeFilterPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(
      MakeScopeGroup(page,
                     QStringLiteral("首先圈定搜索范围\n下面的网址及其子网址被圈定，空表示圈定整个互"
                                    "联网，多个圈定范围之间是或的关系。"),
                     "include", includeds_));
  layout->addWidget(MakeScopeGroup(page,
                                   QStringLiteral("然后在圈定的搜索范围内再进行裁剪\n下面的网址及其"
                                                  "子网址被剪裁，多个剪裁范围之间是或的关系。"),
                                   "exclude", excludeds_));
  return page;
}

// The loop finds which of the two entry lines received the key, so that the text goes into the
// list of the same box. Returning true keeps Enter from reaching the default button, which would
// confirm and close the sheet.
bool PropertiesSheet::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      for (ScopeGroup* group : {&includeds_, &excludeds_}) {
        if (watched != group->entry) continue;
        AddTypedEntry(this, *group->list, *group->entry, task::UrlListKind::kScopes);
        return true;
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Fills a page once. Filling it again would append the list entries a second time and overwrite
// what was typed: a thread count changed to 4 has to survive a visit to another tab. The range
// check also covers the -1 that QTabWidget reports when it has no current tab.
void PropertiesSheet::PageShown(int index) {
  if (index < 0 || index >= static_cast<int>(shown_.size())) return;
  if (shown_[static_cast<std::size_t>(index)]) return;
  shown_[static_cast<std::size_t>(index)] = true;
  switch (index) {
    case kGeneralPage:
      depth_->setText(QString::number(settings_.max_depth));
      AppendListEntries(*start_urls_, settings_.urls);
      break;
    case kPerformancePage: {
      const task::PerformanceTexts texts = task::ShowPerformance(settings_);
      // These point into `texts`, which lives until the end of this case, and follow the row order
      // of MakePerformancePage.
      const std::string* values[] = {&texts.max_thread, &texts.conn_timeout_seconds,
                                     &texts.sec_max_running, &texts.kb_max_download_speed,
                                     &texts.file_timeout};
      for (std::size_t i = 0; i < performance_.size(); ++i) {
        performance_[i]->setText(ToQString(*values[i]));
      }
      break;
    }
    case kFilterPage:
      AppendListEntries(*includeds_.list, settings_.includeds);
      AppendListEntries(*excludeds_.list, settings_.excludeds);
      break;
  }
}

// Writes back page by page, then closes. If the performance tab was never opened, its five fields
// are empty strings, and applying them would replace the real limits; hence the `shown_` test
// before each page.
void PropertiesSheet::TakeOver() {
  if (editable_ && shown_[kGeneralPage]) task::ApplyGeneralPageSwitches(settings_);
  if (editable_ && shown_[kPerformancePage]) {
    task::PerformanceTexts texts;
    std::string* values[] = {&texts.max_thread, &texts.conn_timeout_seconds, &texts.sec_max_running,
                             &texts.kb_max_download_speed, &texts.file_timeout};
    for (std::size_t i = 0; i < performance_.size(); ++i) {
      *values[i] = ToUtf8(performance_[i]->text());
    }
    task::ApplyPerformanceTexts(settings_, texts);
  }
  // During a run the lists cannot have changed, so this writes back what
  // they showed.
  if (shown_[kFilterPage]) {
    // Each list is replaced as a whole, so deleted entries disappear from the settings too.
    settings_.includeds = ListEntries(*includeds_.list);
    settings_.excludeds = ListEntries(*excludeds_.list);
  }
  accept();
}

}  // namespace trelliq::ui
