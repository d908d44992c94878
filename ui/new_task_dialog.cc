/*
 * Collects a depth and a list of start URLs and turns them into a new task file. Typed, generated
 * and imported entries all end up in the list widget, which is the only copy of the URLs until
 * SaveAndLoad reads it; the depth likewise stays plain text until then. The dialog is accepted
 * only after the task file has been created, so a failed check, a cancelled file choice or a
 * creation error returns to the open dialog with the entries still in place.
 */
#include "ui/new_task_dialog.h"

#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

#include "base/resource_strings.h"
#include "task/crawl_task.h"
#include "task/dialog_rules.h"
#include "ui/message_boxes.h"
#include "ui/ui_text.h"
#include "ui/url_generator_dialog.h"
#include "ui/url_list_box.h"

namespace trelliq::ui {
namespace {

constexpr const char* kTaskFileFilter = "Trelliq 8(*.TRQv8)";
constexpr const char* kTaskFileSuffix = "TRQv8";
constexpr int kInitialDepth = 5;

QPushButton* AddButton(QWidget* parent, const QString& text, const char* name) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QLatin1String(name));
  return button;
}

}  // namespace

NewTaskDialog::NewTaskDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("新建任务"));
  setModal(true);

  depth_ = new QLineEdit(QString::number(kInitialDepth), this);
  depth_->setObjectName(QStringLiteral("depth"));
  depth_->setMaximumWidth(60);
  urls_ = new QListWidget(this);
  urls_->setObjectName(QStringLiteral("urls"));
  // Several rows can be selected at once, which the delete and copy buttons below act on.
  urls_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  entry_ = new QLineEdit(this);
  entry_->setObjectName(QStringLiteral("entry"));
  entry_->installEventFilter(this);

  QPushButton* add = AddButton(this, QStringLiteral("添加(&A)"), "add");
  QPushButton* generate = AddButton(this, QStringLiteral("批量生成..."), "generate");
  QPushButton* remove = AddButton(this, QStringLiteral("删除(&D)"), "delete");
  QPushButton* copy = AddButton(this, QStringLiteral("复制(&C)"), "copy");
  QPushButton* import = AddButton(this, QStringLiteral("导入..."), "import");
  QPushButton* exporting = AddButton(this, QStringLiteral("导出..."), "export");
  QPushButton* clear = AddButton(this, QStringLiteral("清空"), "clear");
  QPushButton* ok = AddButton(this, QStringLiteral("保存并载入此任务"), "ok");
  QPushButton* cancel = AddButton(this, QStringLiteral("取消"), "cancel");
  // Buttons in a QDialog are auto-default, so this one answers Enter only until another button
  // takes the focus.
  ok->setDefault(true);

  auto* depth_row = new QHBoxLayout;
  depth_row->addWidget(new QLabel(QStringLiteral("探测深度:"), this));
  depth_row->addWidget(depth_);
  depth_row->addWidget(new QLabel(QStringLiteral("max.8"), this));
  depth_row->addStretch();

  auto* side = new QVBoxLayout;
  for (QPushButton* button : {generate, remove, copy, import, exporting, clear}) {
    side->addWidget(button);
  }
  side->addStretch();

  auto* lists = new QGridLayout;
  lists->addWidget(new QLabel(QStringLiteral("起始网址:"), this), 0, 0, 1, 2);
  lists->addWidget(urls_, 1, 0);
  lists->addLayout(side, 1, 1);
  lists->addWidget(entry_, 2, 0);
  lists->addWidget(add, 2, 1);

  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(ok);
  bottom->addWidget(cancel);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(depth_row);
  layout->addLayout(lists);
  layout->addWidget(new QLabel(
      QStringLiteral("输入基本参数，更多高级参数，可点击菜单【任务-属性】设置。"), this));
  layout->addLayout(bottom);
  resize(600, 420);

  connect(add, &QPushButton::clicked, this, &NewTaskDialog::Add);
  connect(generate, &QPushButton::clicked, this, &NewTaskDialog::GenerateBatch);
  connect(remove, &QPushButton::clicked, this, [this] { DeleteSelectedEntries(*urls_); });
  connect(copy, &QPushButton::clicked, this, [this] { CopySelectedEntries(*urls_); });
  connect(import, &QPushButton::clicked, this,
          [this] { ImportEntries(this, *urls_, task::UrlListKind::kStartUrls); });
  connect(exporting, &QPushButton::clicked, this, [this] { ExportEntries(this, *urls_); });
  // Empties the list at once, without asking.
  connect(clear, &QPushButton::clicked, urls_, &QListWidget::clear);
  connect(ok, &QPushButton::clicked, this, &NewTaskDialog::SaveAndLoad);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Return and the keypad's Enter are separate key codes, so both are tested. Returning true
// swallows the key press; passed on, it would reach the dialog, press the default button and start
// SaveAndLoad while the user is still typing URLs.
bool NewTaskDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == entry_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      Add();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void NewTaskDialog::Add() { AddTypedEntry(this, *urls_, *entry_, task::UrlListKind::kStartUrls); }

// Works on a copy of the list and then hands the widget only what was added, with `before` marking
// where the new entries start. With 3 URLs listed and 2 added, `before` is 3 and the entries at
// index 3 and 4 are appended. This relies on AddGeneratedUrls leaving the existing entries at the
// front, in their order.
void NewTaskDialog::GenerateBatch() {
  UrlGeneratorDialog generator(this);
  if (generator.exec() != QDialog::Accepted) return;
  std::vector<std::string> entries = ListEntries(*urls_);
  const std::size_t before = entries.size();
  task::AddGeneratedUrls(entries, generator.generated_urls());
  AppendListEntries(*urls_, entries, before);
}

// The checks run from cheap to final: an empty list is refused before a file name is even asked
// for, and nothing is created until the name is settled. The path member is set only after
// creation has succeeded and before accept(), so a caller that reads it once exec() returns finds
// either a created file or an empty string.
void NewTaskDialog::SaveAndLoad() {
  if (urls_->count() == 0) {
    ShowError(this, StringText(kStrNoStartUrl));
    return;
  }
  const QString path =
      ChooseFileToSave(this, QLatin1String(kTaskFileFilter), QLatin1String(kTaskFileSuffix));
  if (path.isEmpty()) return;
  // An existing file is refused, not overwritten; the user has to press the button again and
  // choose another name.
  if (QFileInfo::exists(path)) {
    ShowError(this, StringText(kStrTaskExists));
    return;
  }
  // Written as entered; opening the task clamps it to the depths a run has.
  const std::uint32_t depth = task::ReadUnsignedField(ToUtf8(depth_->text()));
  // The depth is read as a 32-bit unsigned number but passed as an int, so it is capped first:
  // 4000000000 becomes 2147483647 instead of turning negative. The path is converted to the
  // encoding the system uses for file names.
  const Status created = task::CrawlTask::CreateTask(
      QFile::encodeName(path).toStdString(),
      static_cast<int>(std::min<std::uint32_t>(depth, INT_MAX)), ListEntries(*urls_));
  if (!created.ok()) {
    ShowError(this, ToQString(created.message()));
    return;
  }
  task_file_path_ = path;
  accept();
}

}  // namespace trelliq::ui
