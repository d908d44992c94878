// The main window's status bar: three parts (the state, the running time,
// the download speed) whose right edges follow the window's width.
#pragma once

#include <QStatusBar>

#include <array>

class QLabel;

namespace trelliq::ui {

inline constexpr int kStatusPartCount = 3;

// The right edges of the three fields of a status bar `width` pixels wide:
// fields 1 and 2 are 100 pixels wide and field 0 takes the rest; at 400
// pixels or less the edges stay at 200, 300 and 400.
std::array<int, kStatusPartCount> StatusPartRightEdges(int width);

class StatusBar final : public QStatusBar {
  Q_OBJECT

 public:
  explicit StatusBar(QWidget* parent = nullptr);

  void SetPartText(int part, const QString& text);
  QString PartText(int part) const;
  QLabel* part(int index) const { return parts_[static_cast<std::size_t>(index)]; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void PlaceParts();

  std::array<QLabel*, kStatusPartCount> parts_{};
};

}  // namespace trelliq::ui
