// The About box: the icon, the display name with the version, the name, OK.
#pragma once

#include <QDialog>

namespace trelliq::ui {

inline constexpr const char* kVersionText = "8.1.3";

class AboutDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit AboutDialog(QWidget* parent = nullptr);
};

}  // namespace trelliq::ui
