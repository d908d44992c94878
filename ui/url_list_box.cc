/*
 * Moves URL entries between a QListWidget and the rules in task/, and runs the clipboard and file
 * dialogs around them. Adding and importing work alike: the widget's entries are copied to a
 * vector, the task function extends the vector, and only what lies past the old size is appended
 * to the widget. Both file choosers go through RunFileDialog, where an empty path means that the
 * user cancelled.
 */
#include "ui/url_list_box.h"

#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>

#include <algorithm>

#include "base/ini_file.h"
#include "base/resource_strings.h"
#include "ui/message_boxes.h"
#include "ui/ui_text.h"

namespace trelliq::ui {
namespace {

// A list file larger than this is not a list of URLs a person keeps.
constexpr std::size_t kMaxListFileBytes = 64u << 20;

QString CannotRead(const QString& path) {
  return QStringLiteral("无法读取文件：%1。请检查文件是否存在、是否有读取权限，然后重试。")
      .arg(path);
}

QString CannotWrite(const QString& path) {
  return QStringLiteral("无法写入文件：%1。请检查文件夹的权限和磁盘空间，然后重试。").arg(path);
}

QString RunFileDialog(QWidget* parent, QFileDialog::AcceptMode mode, const QString& filter,
                      const QString& default_suffix, bool confirm_overwrite) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(mode);
  // Opening accepts only a file that exists; saving also accepts a new name.
  dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                     : QFileDialog::AnyFile);
  QFileDialog::Options options;
  if (!confirm_overwrite) options |= QFileDialog::DontConfirmOverwrite;
  // Hides the pattern in parentheses, so "*.* (*)" is shown as "*.*".
  if (filter == QLatin1String(kAllFilesFilter)) options |= QFileDialog::HideNameFilterDetails;
  dialog.setOptions(options);
  dialog.setNameFilter(filter);
  if (!default_suffix.isEmpty()) dialog.setDefaultSuffix(default_suffix);
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList files = dialog.selectedFiles();
  return files.isEmpty() ? QString() : files.front();
}

}  // namespace

std::vector<std::string> ListEntries(const QListWidget& list) {
  std::vector<std::string> entries;
  entries.reserve(static_cast<std::size_t>(list.count()));
  for (int i = 0; i < list.count(); ++i) entries.push_back(ToUtf8(list.item(i)->text()));
  return entries;
}

void AppendListEntries(QListWidget& list, const std::vector<std::string>& entries,
                       std::size_t from) {
  QStringList texts;
  // The sizes are unsigned, so a `from` past the end must not be subtracted as it is. With 3
  // entries and from = 5 this reserves 3 - 3 = 0, and the loop adds nothing.
  texts.reserve(static_cast<qsizetype>(entries.size() - std::min(from, entries.size())));
  for (std::size_t i = from; i < entries.size(); ++i) texts.push_back(ToQString(entries[i]));
  list.addItems(texts);
}

bool AddTypedEntry(QWidget* dialog, QListWidget& list, QLineEdit& entry, task::UrlListKind kind) {
  std::vector<std::string> entries = ListEntries(list);
  // Marks where new entries begin. Only those from this index on reach the widget, so a change the
  // rules made to an earlier entry would not show.
  const std::size_t before = entries.size();
  const task::AddResult result = task::AddTypedUrl(entries, ToUtf8(entry.text()), kind);
  if (result == task::AddResult::kInvalid) {
    ShowError(dialog, StringText(kStrInvalidUrl));
    entry.setFocus();
    return false;
  }
  // Every result other than kInvalid ends up here. If the vector did not grow, nothing is
  // appended, but the entry line is still cleared and the call returns true.
  AppendListEntries(list, entries, before);
  entry.clear();
  entry.setFocus();
  return true;
}

void CopySelectedEntries(const QListWidget& list) {
  QString text;
  for (int i = 0; i < list.count(); ++i) {
    const QListWidgetItem* item = list.item(i);
    if (item->isSelected()) text += item->text() + QStringLiteral("\r\n");
  }
  // With nothing selected, the clipboard keeps what it held.
  if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void DeleteSelectedEntries(QListWidget& list) {
  int first = -1;
  // Going from the end, a removal does not shift the rows still to be visited, and `first` ends as
  // the smallest removed row.
  for (int i = list.count() - 1; i >= 0; --i) {
    if (!list.item(i)->isSelected()) continue;
    // takeItem gives up ownership of the item, so it has to be deleted here.
    delete list.takeItem(i);
    first = i;
  }
  if (first < 0 || list.count() == 0) return;
  // Of 5 rows with 3 and 4 selected, 3 remain and `first` is 3, so row 2 becomes current. NoUpdate
  // moves the current row without selecting it.
  list.selectionModel()->setCurrentIndex(list.model()->index(std::min(first, list.count() - 1), 0),
                                         QItemSelectionModel::NoUpdate);
}

void DeleteCurrentEntry(QListWidget& list) {
  const QList<QListWidgetItem*> selected = list.selectedItems();
  if (selected.isEmpty()) return;
  // The row must be looked up while the item is still in the list.
  const int row = list.row(selected.front());
  delete list.takeItem(row);
  if (list.count() == 0) return;
  // Removing row 3 of 4 leaves rows 0 to 2, so min(3, 2) selects the new last row.
  list.setCurrentRow(std::min(row, list.count() - 1), QItemSelectionModel::ClearAndSelect);
}

void ImportEntries(QWidget* dialog, QListWidget& list, task::UrlListKind kind) {
  const QString path = ChooseFileToOpen(dialog, QLatin1String(kAllFilesFilter));
  if (path.isEmpty()) return;
  std::string contents;
  if (!ReadWholeFile(path, kMaxListFileBytes, contents)) {
    ShowError(dialog, CannotRead(path));
    return;
  }
  std::vector<std::string> entries = ListEntries(list);
  // As in AddTypedEntry, the old size separates the imported entries from those the widget already
  // shows.
  const std::size_t before = entries.size();
  task::ImportUrlList(entries, contents, kind);
  AppendListEntries(list, entries, before);
}

void ExportEntries(QWidget* dialog, const QListWidget& list) {
  if (list.count() == 0) return;
  const QString path = ChooseFileToSave(dialog, QLatin1String(kAllFilesFilter), QString());
  if (path.isEmpty()) return;
  // The path is converted to the 8-bit encoding that Qt uses for file names, not simply to UTF-8.
  if (!WriteFileAtomically(QFile::encodeName(path).toStdString(),
                           task::ExportUrlList(ListEntries(list)))) {
    ShowError(dialog, CannotWrite(path));
  }
}

QString ChooseFileToOpen(QWidget* parent, const QString& filter) {
  return RunFileDialog(parent, QFileDialog::AcceptOpen, filter, QString(), false);
}

QString ChooseFileToSave(QWidget* parent, const QString& filter, const QString& default_suffix,
                         bool confirm_overwrite) {
  return RunFileDialog(parent, QFileDialog::AcceptSave, filter, default_suffix, confirm_overwrite);
}

bool ReadWholeFile(const QString& path, std::size_t max_bytes, std::string& contents) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  // Turns down a file that is too large before any of it is read into memory.
  if (file.size() > static_cast<qint64>(max_bytes)) return false;
  // Asks for one byte more than allowed, because a file can grow after the size check or report a
  // size smaller than its content. With a limit of 10, getting 11 bytes means too large.
  // `contents` is assigned only on success, so a failed read leaves it as it was.
  const QByteArray bytes = file.read(static_cast<qint64>(max_bytes) + 1);
  if (file.error() != QFileDevice::NoError || bytes.size() > static_cast<qsizetype>(max_bytes)) {
    return false;
  }
  contents.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  return true;
}

}  // namespace trelliq::ui
