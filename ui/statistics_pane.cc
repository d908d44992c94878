/*
 * Mirrors a StatisticsTree in a one-column QTreeWidget that fills the pane. ShowTree compares the
 * nodes with the shapes kept from the previous call, rebuilds the items only when they differ,
 * then writes the texts. shape_ and items_ run parallel to the node list; each item also stores
 * its node's index, by which an activated item finds its shape and the table to emit.
 */
#include "ui/statistics_pane.h"

#include <QHeaderView>
#include <QResizeEvent>
#include <QTreeWidget>

#include "ui/app_texts.h"
#include "ui/icons.h"
#include "ui/ui_text.h"

namespace trelliq::ui {
namespace {

constexpr int kNodeRole = Qt::UserRole;

}  // namespace

StatisticsPane::StatisticsPane(QWidget* parent) : QWidget(parent), tree_(new QTreeWidget(this)) {
  tree_->setHeaderHidden(true);
  tree_->setColumnCount(1);
  tree_->setIconSize(QSize(16, 16));
  tree_->setRootIsDecorated(true);
  tree_->setUniformRowHeights(true);
  tree_->setExpandsOnDoubleClick(false);
  // A text wider than the pane scrolls rather than being cut short.
  tree_->header()->setStretchLastSection(false);
  tree_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  tree_->setAccessibleName(QString::fromUtf8(texts::kStatisticsName));
  setFocusProxy(tree_);
  connect(tree_, &QTreeWidget::itemActivated, this,
          [this](QTreeWidgetItem* item, int) { OnItemActivated(item); });
}

void StatisticsPane::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  tree_->setGeometry(rect());
}

QTreeWidgetItem* StatisticsPane::item(int index) const {
  if (index < 0 || index >= static_cast<int>(items_.size())) return nullptr;
  return items_[static_cast<std::size_t>(index)];
}

void StatisticsPane::ShowTree(const engine::StatisticsTree& tree) {
  const auto& nodes = tree.nodes();
  // The sizes are compared first, so shape_[i] stays in range. The text is not part of a shape:
  // when only counts change, the items survive, and with them what the user expanded or selected.
  bool same_shape = nodes.size() == shape_.size();
  for (std::size_t i = 0; same_shape && i < nodes.size(); ++i) {
    const auto& n = nodes[i];
    same_shape = shape_[i] == Shape{n.label, n.parent, n.table, n.level, n.leaf};
  }
  if (!same_shape) Rebuild(tree);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const QString text = ToQString(nodes[i].text);
    // The tree repaints only the rows whose numbers changed.
    if (items_[i]->text(0) != text) items_[i]->setText(0, text);
  }
}

void StatisticsPane::Rebuild(const engine::StatisticsTree& tree) {
  // Clearing the tree deletes its items, so the pointers in items_ must go with it.
  tree_->clear();
  shape_.clear();
  items_.clear();
  const auto& nodes = tree.nodes();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto& n = nodes[i];
    shape_.push_back(Shape{n.label, n.parent, n.table, n.level, n.leaf});
    QTreeWidgetItem* item = nullptr;
    // items_ holds only the nodes built so far, so a parent must come before its child. Node 3
    // with parent 1 hangs under items_[1]; with parent -1, 3 or 5 it becomes a top-level item.
    if (n.parent < 0 || n.parent >= static_cast<int>(i)) {
      item = new QTreeWidgetItem(tree_);
    } else {
      item = new QTreeWidgetItem(items_[static_cast<std::size_t>(n.parent)]);
    }
    item->setIcon(0, SharedIcon(n.image));
    item->setData(0, kNodeRole, static_cast<int>(i));
    items_.push_back(item);
  }
  if (!items_.empty()) items_.front()->setExpanded(true);
}

void StatisticsPane::OnItemActivated(QTreeWidgetItem* item) {
  // An item with children emits nothing, even if its node is marked as a leaf.
  if (item == nullptr || item->childCount() > 0) return;
  const int index = item->data(0, kNodeRole).toInt();
  if (index < 0 || index >= static_cast<int>(shape_.size())) return;
  const Shape& node = shape_[static_cast<std::size_t>(index)];
  if (node.leaf) emit LeafActivated(node.table);
}

}  // namespace trelliq::ui
