// Text between the core (UTF-8 std::string) and the widgets (QString).
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace trelliq::ui {

inline QString ToQString(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}
inline std::string ToUtf8(const QString& text) { return text.toUtf8().toStdString(); }

// The string table's text of `id` (empty for an id that holds none).
QString StringText(int id);

}  // namespace trelliq::ui
