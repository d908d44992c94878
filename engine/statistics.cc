/*
 * Counts the rows of one table at one level and keeps a flat list of tree nodes that shows those
 * counts with their sums. CountAtLevel adds what a running engine still holds to what the store
 * has, and accepts the sum only if no rows moved meanwhile. StatisticsTree must be filled before a
 * refresh has anything to do. A refresh then walks from the root, asks a count function for each
 * leaf and adds the results up through the groups.
 */
#include "engine/statistics.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>

#include "base/resource_strings.h"
#include "engine/crawl_engine.h"

namespace trelliq::engine {
namespace {

using store::StoreTable;

// The format must take a string and then a long long, in that order; text beyond 511 bytes is cut.
std::string Format(const char* format, const std::string& label, long long a) {
  char text[512];
  std::snprintf(text, sizeof text, format, label.c_str(), a);
  return text;
}

}  // namespace

std::optional<std::uint32_t> CountAtLevel(store::CrawlStore& store, CrawlEngine* engine, int table,
                                          int level) {
  // Checked before the cast, so that only values of the enum reach the switch below. The answer is
  // a known 0, not none.
  if (table < 0 || table >= store::kStoreTableCount) return 0;
  const auto which = static_cast<StoreTable>(table);
  if (engine == nullptr) return store.StoredCount(which, level);
  // Rows that move between the engine and the store while the two are read
  // would be counted twice or not at all: read both between two marks, and
  // try again a few times when rows moved in between.
  constexpr int kTries = 3;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    // A missing mark ends the call at once; only a mark that stops holding leads to another try.
    const std::optional<std::uint64_t> mark = engine->TransferMark();
    if (!mark) return std::nullopt;
    const std::optional<std::uint32_t> stored = store.StoredCount(which, level);
    if (!stored) {
      engine->CountReadFailure();
      return std::nullopt;
    }
    std::uint64_t held = 0;
    // Read once, after the mark, so that the comparison and the link counts below use the same
    // level.
    const int current = engine->current_level();
    if (level == current) {
      switch (which) {
        case StoreTable::kQueue:
          // With 100 rows stored, 20 left in the batch and 5 buffered links, the result is 125.
          held = static_cast<std::uint64_t>(engine->BatchRemaining()) +
                 static_cast<std::uint64_t>(engine->LinksAtLevel(current));
          break;
        case StoreTable::kPage:
        case StoreTable::kFiltered:
        case StoreTable::kFailed:
          held = static_cast<std::uint64_t>(engine->BufferedCount(which));
          break;
        case StoreTable::kDeleted:
          break;
      }
    } else if (level == current + 1 && which == StoreTable::kQueue) {
      held = static_cast<std::uint64_t>(engine->LinksAtLevel(current + 1));
    }
    if (engine->TransferMarkHolds(*mark)) {
      // The sum is made in 64 bits and capped: 4294967295 stored plus 5 held gives 4294967295,
      // where 32 bits would wrap to 4.
      return static_cast<std::uint32_t>(
          std::min<std::uint64_t>(*stored + held, std::numeric_limits<std::uint32_t>::max()));
    }
  }
  return std::nullopt;
}

// Returns an index because a later push_back may move the nodes; indexes stay valid until the list
// is cleared.
int StatisticsTree::AddNode(int label_id, int image, int parent) {
  StatNode node;
  node.label = std::string(ResourceString(label_id));
  node.image = image;
  node.parent = parent;
  nodes_.push_back(std::move(node));
  return static_cast<int>(nodes_.size()) - 1;
}

// Both ends are included, so a depth of 2 adds three leaves; a negative depth adds none.
void StatisticsTree::AddLeaves(int parent, int table, int max_depth) {
  for (int level = 0; level <= max_depth; ++level) {
    const int leaf = AddNode(kStrStatLevel, kStatImageLeaf, parent);
    nodes_[leaf].table = table;
    nodes_[leaf].level = level;
    nodes_[leaf].leaf = true;
  }
}

// A parent is added before its children, which Refresh relies on. A depth of 2 gives 7 groups and
// 15 leaves, 22 nodes in all. Clearing first also drops the counts read so far.
void StatisticsTree::FillTree(int max_depth) {
  nodes_.clear();
  const int root = AddNode(kStrStatTotal, kStatImageTotal, -1);
  const int pending = AddNode(kStrStatPending, kStatImagePending, root);
  AddLeaves(pending, static_cast<int>(StoreTable::kQueue), max_depth);
  const int processed = AddNode(kStrStatProcessed, kStatImageProcessed, root);
  const int pages = AddNode(kStrStatPages, kStatImagePages, processed);
  AddLeaves(pages, static_cast<int>(StoreTable::kPage), max_depth);
  const int failed = AddNode(kStrStatFailed, kStatImageFailed, processed);
  AddLeaves(failed, static_cast<int>(StoreTable::kFailed), max_depth);
  const int filtered = AddNode(kStrStatFiltered, kStatImageFiltered, processed);
  AddLeaves(filtered, static_cast<int>(StoreTable::kFiltered), max_depth);
  const int deleted = AddNode(kStrStatDeleted, kStatImageDeleted, root);
  AddLeaves(deleted, static_cast<int>(StoreTable::kDeleted), max_depth);
}

std::int64_t StatisticsTree::Refresh(int index, const CountFunction& count) {
  StatNode& node = nodes_[index];
  if (node.leaf) {
    // A count that cannot be had now leaves the last one shown.
    if (const std::optional<std::uint32_t> now = count(node.table, node.level)) node.count = *now;
    node.value = node.count;
    char text[512];
    std::snprintf(text, sizeof text, "%s%d: %" PRIu32, node.label.c_str(), node.level, node.count);
    node.text = text;
    return node.value;
  }
  std::int64_t sum = 0;
  // Children have higher indexes than their parent, so the scan can start behind this node and the
  // recursion ends. Only direct children are added; deeper nodes arrive through their own group's
  // sum and are counted once.
  for (int child = index + 1; child < static_cast<int>(nodes_.size()); ++child) {
    if (nodes_[child].parent == index) sum += Refresh(child, count);
  }
  // nodes_ does not grow during a refresh, so `node` is still valid.
  node.value = sum;
  node.text = Format("%s:%lld", node.label, static_cast<long long>(sum));
  return sum;
}

void StatisticsTree::RefreshCounts(const CountFunction& count) {
  // The root is at index 0, which does not exist in an empty tree.
  if (!nodes_.empty()) Refresh(0, count);
}

void StatisticsTree::RefreshCounts(store::CrawlStore& store, CrawlEngine* engine) {
  // Each leaf is counted by its own call, so the tree is not one snapshot of all tables.
  RefreshCounts(
      [&store, engine](int table, int level) { return CountAtLevel(store, engine, table, level); });
}

}  // namespace trelliq::engine
