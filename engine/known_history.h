// KnownHistory: fingerprints of URLs known to be in His, so that the engine
// answers the links it has seen before without a store read.
//
// A two-way set-associative table: most links a page offers are the site's
// navigation links seen many times before. A fingerprint that falls out is
// only looked up in the store again, so the table is a cache and never a
// source of truth. It starts small and doubles, up to a fixed cap, as it
// fills: a small crawl keeps it small, a large one keeps the links it has
// seen. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace trelliq::engine {

class KnownHistory {
 public:
  // 2^13 sets of two (128 KiB) at first, doubled whenever a quarter of the
  // ways are taken, up to 2^18 sets (4 MiB, which keeps nearly all of some
  // 150,000 URLs).
  static constexpr int kFirstSetBits = 13;
  static constexpr int kMaxSetBits = 18;

  KnownHistory();
  // 0 is never held (it marks a free way).
  bool Contains(std::uint64_t fingerprint) const;
  void Insert(std::uint64_t fingerprint);
  // Fingerprints it can hold now.
  std::size_t capacity() const { return ways_.size(); }

 private:
  // The first way of the fingerprint's set. Fingerprints are spread over all
  // 64 bits, so their top bits pick the set.
  std::size_t First(std::uint64_t fingerprint) const {
    return 2 * static_cast<std::size_t>(fingerprint >> shift_);
  }
  void Grow();

  std::vector<std::uint64_t> ways_;  // two per set, the most recent first
  int shift_;                        // 64 - log2(sets)
  std::size_t filled_ = 0;           // ways that hold a fingerprint
};

}  // namespace trelliq::engine
