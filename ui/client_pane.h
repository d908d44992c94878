// The client pane between the toolbar and the status bar: the statistics
// pane on the left, a 4-pixel splitter bar, and the run-log panel on the
// right. The split moves only when a drag of the bar ends; resizing the
// window never moves it.
#pragma once

#include <QWidget>

namespace trelliq::ui {

inline constexpr int kSplitterWidth = 4;
inline constexpr int kInitialSplitPosition = 200;

// The bar's position at the end of a drag: at most the pane's width minus
// the bar, then at least 0.
int ClampSplitPosition(int position, int pane_width);

// The bar itself. While the left button is held it follows the pointer
// without limits and shows a checkerboard; on release (or when the pointer
// capture is lost) it settles at the clamped position and reports it.
class SplitterBar final : public QWidget {
  Q_OBJECT

 public:
  explicit SplitterBar(QWidget* parent);
  bool dragging() const { return dragging_; }
  // The pane's width changed: a bar beyond the new right edge moves back.
  void ParentResized(int parent_width, int height);

 signals:
  void SplitMoved(int position);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void EndDrag();

  int parent_width_ = 0;
  int bar_position_ = 0;
  int grab_offset_ = 0;
  bool dragging_ = false;
};

class ClientPane final : public QWidget {
  Q_OBJECT

 public:
  // Takes ownership of both panes (as children).
  ClientPane(QWidget* statistics_pane, QWidget* run_log_panel, QWidget* parent = nullptr);

  int split_position() const { return split_position_; }
  SplitterBar* splitter() const { return splitter_; }
  QWidget* statistics_pane() const { return statistics_pane_; }
  QWidget* run_log_panel() const { return run_log_panel_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void SetSplitPosition(int position);
  void PlaceChildren();

  QWidget* statistics_pane_;
  QWidget* run_log_panel_;
  QWidget* filler_;
  SplitterBar* splitter_;
  int split_position_ = kInitialSplitPosition;
};

}  // namespace trelliq::ui
