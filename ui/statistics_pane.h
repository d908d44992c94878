// The statistics pane: the tree of a task's record counts by table and
// depth level, as run control's StatisticsTree gives it. Activating a leaf
// (double-click or Enter) asks for that table's data view.
#pragma once

#include <QWidget>

#include <vector>

#include "engine/statistics.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace trelliq::ui {

class StatisticsPane final : public QWidget {
  Q_OBJECT

 public:
  explicit StatisticsPane(QWidget* parent = nullptr);

  // Shows the tree: builds the items when the tree's shape changed (a task
  // opened or closed), else only rewrites the texts. An empty tree empties
  // the pane.
  void ShowTree(const engine::StatisticsTree& tree);

  QTreeWidget* tree_widget() const { return tree_; }
  // The item of node `index` of the last tree shown; null when none.
  QTreeWidgetItem* item(int index) const;

 signals:
  // A leaf of `table` (0 Queue, 1 Page, 2 Filtered, 3 Failed, 4 Deleted).
  void LeafActivated(int table);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Shape {
    std::string label;
    int parent;
    int table;
    int level;
    bool leaf;
    bool operator==(const Shape&) const = default;
  };

  void Rebuild(const engine::StatisticsTree& tree);
  void OnItemActivated(QTreeWidgetItem* item);

  QTreeWidget* tree_;
  std::vector<Shape> shape_;
  std::vector<QTreeWidgetItem*> items_;
};

}  // namespace trelliq::ui
