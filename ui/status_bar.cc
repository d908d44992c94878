/*
 * Lays three sunken labels side by side across the status bar and passes texts to and from them by
 * part number. The constructor makes the labels and places them once; each resize places them
 * again from the edges that StatusPartRightEdges computes.
 */
#include "ui/status_bar.h"

#include <QLabel>
#include <QResizeEvent>
#include <QSizeGrip>

#include "ui/app_texts.h"

namespace trelliq::ui {

std::array<int, kStatusPartCount> StatusPartRightEdges(int width) {
  // Keeps field 0 at least 200 pixels wide. At 401 pixels the edges are 201, 301 and 401; a bar
  // 300 pixels wide still gets an edge at 400, so its last field lies outside it.
  if (width <= 400) return {200, 300, 400};
  return {width - 200, width - 100, width};
}

StatusBar::StatusBar(QWidget* parent) : QStatusBar(parent) {
  setSizeGripEnabled(true);
  const char* names[kStatusPartCount] = {texts::kStatusStateName, texts::kStatusTimeName,
                                         texts::kStatusSpeedName};
  for (int i = 0; i < kStatusPartCount; ++i) {
    // Placed by hand, not through addWidget: the parts keep their exact
    // edges whatever the texts are.
    auto* label = new QLabel(this);
    label->setFrameShape(QFrame::Panel);
    label->setFrameShadow(QFrame::Sunken);
    label->setContentsMargins(2, 0, 2, 0);
    label->setAccessibleName(QString::fromUtf8(names[i]));
    label->setTextFormat(Qt::PlainText);
    parts_[static_cast<std::size_t>(i)] = label;
  }
  // The grip stays above the last part, as it does on a native status bar.
  for (QSizeGrip* grip : findChildren<QSizeGrip*>()) grip->raise();
  PlaceParts();
}

void StatusBar::SetPartText(int part, const QString& text) {
  if (part < 0 || part >= kStatusPartCount) return;
  parts_[static_cast<std::size_t>(part)]->setText(text);
}

QString StatusBar::PartText(int part) const {
  if (part < 0 || part >= kStatusPartCount) return {};
  return parts_[static_cast<std::size_t>(part)]->text();
}

void StatusBar::resizeEvent(QResizeEvent* event) {
  QStatusBar::resizeEvent(event);
  PlaceParts();
}

void StatusBar::PlaceParts() {
  // Each part starts at the right edge of the one before. A width of 1000 gives edges 800, 900 and
  // 1000, so the parts are 800, 100 and 100 pixels wide.
  const std::array<int, kStatusPartCount> edges = StatusPartRightEdges(width());
  int left = 0;
  for (int i = 0; i < kStatusPartCount; ++i) {
    const int right = edges[static_cast<std::size_t>(i)];
    parts_[static_cast<std::size_t>(i)]->setGeometry(left, 0, right - left, height());
    left = right;
  }
}

}  // namespace trelliq::ui
