// Crawl statistics: the count of one table at one level, and the model of
// the statistics tree (nodes, labels, images and texts as plain data that
// any front end can show).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/store.h"

namespace trelliq::engine {

class CrawlEngine;

// The rows of table (0 Queue, 1 Page, 2 Filtered, 3 Failed, 4 Deleted) at
// `level` in the store, plus what a running engine holds and has not yet
// written: at its current level the level batch and the buffered links of
// that level for Queue, the outcome buffer for Page, Filtered and Failed; at
// the next level the buffered links of that level for Queue. `engine` is
// null when no run is active. A table outside 0 to 4 gives 0. Records that a
// worker is processing at this moment are counted nowhere.
//
// None when the store's count could not be read (counted in the engine's
// ReadFailures), and while rows move between the engine and the store (a
// refill of its batch or a write of its buffers: the sum would count them
// twice or not at all). It never waits for a store write or for the
// engine's record lock. Run control reads a none as "not known": no level
// change, no completion.
std::optional<std::uint32_t> CountAtLevel(store::CrawlStore& store, CrawlEngine* engine, int table,
                                          int level);

// Images of the shared image list that the tree's nodes use.
enum StatImage : int {
  kStatImageProcessed = 0,
  kStatImageFailed = 2,
  kStatImageFiltered = 3,
  kStatImageLeaf = 5,
  kStatImagePages = 6,
  kStatImagePending = 7,
  kStatImageTotal = 10,
  kStatImageDeleted = 11,
};

struct StatNode {
  std::string label;  // the fixed part of the text
  int image = 0;
  int parent = -1;  // index in StatisticsTree::nodes(); -1 for the root
  int table = 0;    // a leaf's table; 0 for group nodes
  int level = 0;    // a leaf's level
  bool leaf = false;
  std::uint32_t count = 0;  // a leaf's last count read; 0 for group nodes
  std::int64_t value = 0;   // the count of a leaf, the sum of its children for a group
  std::string text;         // "%s%d: %d" for a leaf, "%s:%d" for a group
};

class StatisticsTree {
 public:
  // A leaf's count; none when it cannot be had now (the leaf keeps the last
  // one it had).
  using CountFunction = std::function<std::optional<std::uint32_t>(int table, int level)>;

  // Builds the nodes for a task of the given depth, in the order a front end
  // inserts them: root; pending and its leaves; processed; pages, failed and
  // filtered, each with its leaves; deleted and its leaves. Leaves go by
  // ascending level, 0 to max_depth. Texts stay empty until RefreshCounts.
  void FillTree(int max_depth);
  // Recounts every leaf and rewrites every node's text and value. A leaf
  // whose count is none keeps the count it had.
  void RefreshCounts(const CountFunction& count);
  // RefreshCounts with CountAtLevel of the store and the running engine (or null).
  void RefreshCounts(store::CrawlStore& store, CrawlEngine* engine);
  void ClearTree() { nodes_.clear(); }

  const std::vector<StatNode>& nodes() const { return nodes_; }
  bool empty() const { return nodes_.empty(); }

 private:
  int AddNode(int label_id, int image, int parent);
  void AddLeaves(int parent, int table, int max_depth);
  std::int64_t Refresh(int index, const CountFunction& count);

  std::vector<StatNode> nodes_;
};

}  // namespace trelliq::engine
