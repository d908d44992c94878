// The buttons that the task dialogs' URL lists share (the start URLs of a
// new task, the start URLs and the scopes of the properties sheet): the
// rules are task/'s; these functions move entries between a QListWidget and
// those rules and run the file dialogs and the clipboard.
#pragma once

#include <QString>

#include <string>
#include <vector>

#include "task/url_list_editor.h"

class QLineEdit;
class QListWidget;
class QWidget;

namespace trelliq::ui {

// The filter of the URL-list file dialogs: every file ("*.*" as the label).
inline constexpr const char* kAllFilesFilter = "*.* (*)";

// The entries of a list, in order, as UTF-8.
std::vector<std::string> ListEntries(const QListWidget& list);
// Appends entries[from..] to the list.
void AppendListEntries(QListWidget& list, const std::vector<std::string>& entries,
                       std::size_t from = 0);

// Add: the entry line's text by the list's rules. An invalid URL shows
// string 251 and keeps the text; otherwise the line is cleared. Either way
// the entry line gets the focus. False only for an invalid URL.
bool AddTypedEntry(QWidget* dialog, QListWidget& list, QLineEdit& entry, task::UrlListKind kind);

// Copy: the selected entries in list order, each followed by CR LF, as
// Unicode text on the clipboard; nothing when none is selected.
void CopySelectedEntries(const QListWidget& list);

// Delete in a list of several selected entries: from the last selected to
// the first; the current row then is the first one that was selected.
void DeleteSelectedEntries(QListWidget& list);
// Delete in a single-selection list: the selected entry goes, and the entry
// now at its place (or the last, when it was last) is selected.
void DeleteCurrentEntry(QListWidget& list);

// Import: an existing file chosen by the user, read by the list's rules up
// to its first line that is not a URL. A file that cannot be read says so.
void ImportEntries(QWidget* dialog, QListWidget& list, task::UrlListKind kind);
// Export: every entry, as UTF-8 lines ending in CR LF, to a file the user
// names (replaced without a question). Nothing when the list is empty; a
// file that cannot be written says so.
void ExportEntries(QWidget* dialog, const QListWidget& list);

// Qt's file dialogs as the task dialogs use them; an empty result means
// cancelled. The all-files filter shows only its label.
QString ChooseFileToOpen(QWidget* parent, const QString& filter);
// `default_suffix` without the dot, or empty for none. Without
// `confirm_overwrite` the caller decides what an existing file means.
QString ChooseFileToSave(QWidget* parent, const QString& filter, const QString& default_suffix,
                         bool confirm_overwrite = false);

// Reads a whole file of at most `max_bytes`; false when it cannot.
bool ReadWholeFile(const QString& path, std::size_t max_bytes, std::string& contents);

}  // namespace trelliq::ui
