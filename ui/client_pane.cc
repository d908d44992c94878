/*
 * Lays out two panes side by side with a draggable bar between them. During a drag the bar moves
 * itself and the panes stay put; when the drag ends it emits SplitMoved, and the pane stores that
 * position and places its children again. A resize goes to the bar first and then to the layout,
 * which leaves the bar alone while it is being dragged.
 */
#include "ui/client_pane.h"

#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>

#include "ui/app_texts.h"

namespace trelliq::ui {
namespace {

// Single black and white pixels, the pattern of a bar being dragged.
QBrush CheckerboardBrush() {
  // A QImage made from a size starts with undefined pixels, so all four are set.
  QImage pattern(2, 2, QImage::Format_RGB32);
  pattern.setPixel(0, 0, qRgb(0, 0, 0));
  pattern.setPixel(1, 1, qRgb(0, 0, 0));
  pattern.setPixel(1, 0, qRgb(255, 255, 255));
  pattern.setPixel(0, 1, qRgb(255, 255, 255));
  return QBrush(pattern);
}

}  // namespace

int ClampSplitPosition(int position, int pane_width) {
  // Taking the maximum last makes 0 win in a pane narrower than the bar: position 10 in width 2
  // gives -2, then 0.
  return std::max(std::min(position, pane_width - kSplitterWidth), 0);
}

SplitterBar::SplitterBar(QWidget* parent) : QWidget(parent) {
  setCursor(Qt::SplitHCursor);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);
  setAccessibleName(QString::fromUtf8(texts::kSplitterName));
  // The parent is read here, so it must not be null.
  parent_width_ = parent->width();
}

void SplitterBar::ParentResized(int parent_width, int height) {
  // Kept up to date even during a drag, because EndDrag clamps against it.
  parent_width_ = parent_width;
  resize(kSplitterWidth, height);
  if (!dragging_ && x() >= parent_width_ - kSplitterWidth) {
    bar_position_ = parent_width_ - kSplitterWidth;
    move(bar_position_, 0);
  }
}

void SplitterBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || dragging_) return;
  bar_position_ = x();
  // Mouse positions are relative to the bar, which moves too, so each move adds only the distance
  // from this point. Grabbed at 1 with the pointer now at 5, the bar goes 4 pixels right.
  grab_offset_ = static_cast<int>(event->position().x());
  dragging_ = true;
  grabMouse();
  update();
}

void SplitterBar::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  // Only the bar follows the pointer; the panes wait for the release.
  bar_position_ += static_cast<int>(event->position().x()) - grab_offset_;
  move(bar_position_, y());
}

void SplitterBar::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !dragging_) return;
  // The drag ends before the mouse is released: releasing sends UngrabMouse, and event() would
  // otherwise end the drag a second time.
  EndDrag();
  releaseMouse();
}

bool SplitterBar::event(QEvent* event) {
  // A drag whose pointer grab goes elsewhere (another window, a menu) ends
  // where the bar is.
  if (dragging_ && (event->type() == QEvent::UngrabMouse || event->type() == QEvent::Hide)) {
    EndDrag();
  }
  return QWidget::event(event);
}

void SplitterBar::EndDrag() {
  // Cleared before the signal, since ClientPane::PlaceChildren moves the bar only when it is not
  // being dragged.
  dragging_ = false;
  bar_position_ = ClampSplitPosition(bar_position_, parent_width_);
  move(bar_position_, y());
  update();
  emit SplitMoved(bar_position_);
}

void SplitterBar::paintEvent(QPaintEvent*) {
  if (!dragging_) return;  // the background shows
  QPainter painter(this);
  painter.fillRect(rect(), CheckerboardBrush());
}

ClientPane::ClientPane(QWidget* statistics_pane, QWidget* run_log_panel, QWidget* parent)
    : QWidget(parent),
      statistics_pane_(statistics_pane),
      run_log_panel_(run_log_panel),
      filler_(new QWidget(this)),
      splitter_(new SplitterBar(this)) {
  statistics_pane_->setParent(this);
  run_log_panel_->setParent(this);
  filler_->setAutoFillBackground(true);
  filler_->setBackgroundRole(QPalette::Button);
  // The panes were reparented after the bar was created and would cover it; raised, it stays
  // visible while dragged across them.
  splitter_->raise();
  connect(splitter_, &SplitterBar::SplitMoved, this, &ClientPane::SetSplitPosition);
  PlaceChildren();
}

void ClientPane::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  splitter_->ParentResized(width(), height());
  PlaceChildren();
}

void ClientPane::SetSplitPosition(int position) {
  split_position_ = position;
  PlaceChildren();
  update();
}

void ClientPane::PlaceChildren() {
  // At width 600 and split 200 the log starts at 204 and is 396 wide; its width stops at 0 in a
  // narrower window. The filler covers the gap the bar leaves during a drag.
  const int h = height();
  statistics_pane_->setGeometry(0, 0, split_position_, h);
  run_log_panel_->setGeometry(split_position_ + kSplitterWidth, 0,
                              std::max(width() - split_position_ - kSplitterWidth, 0), h);
  filler_->setGeometry(split_position_, 0, kSplitterWidth, h);
  if (!splitter_->dragging()) splitter_->setGeometry(split_position_, 0, kSplitterWidth, h);
}

}  // namespace trelliq::ui
