#include "engine/known_history.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace trelliq::engine {
namespace {

std::vector<std::uint64_t> Fingerprints(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<std::uint64_t> all(n);
  for (auto& f : all) f = random() | 1;  // never 0
  return all;
}

TEST(KnownHistoryTest, ASmallCrawlKeepsTheFirstTableAndEveryFingerprint) {
  KnownHistory known;
  const std::size_t first = known.capacity();
  // A tenth of the capacity: few sets get a third fingerprint.
  const auto all = Fingerprints(first / 10, 1);
  for (auto f : all) known.Insert(f);
  EXPECT_EQ(known.capacity(), first);
  std::size_t held = 0;
  for (auto f : all) held += known.Contains(f);
  EXPECT_GT(held, all.size() * 99 / 100);
  EXPECT_FALSE(known.Contains(0));
  EXPECT_FALSE(known.Contains(Fingerprints(1, 2)[0]));
}

TEST(KnownHistoryTest, ALargeCrawlGrowsTheTableAndKeepsWhatItHeldThrough) {
  KnownHistory known;
  const std::size_t first = known.capacity();
  // Four times the first capacity: the table doubles on the way and what it
  // held before a doubling is still there after it.
  const auto all = Fingerprints(4 * first, 3);
  for (auto f : all) known.Insert(f);
  EXPECT_GE(known.capacity(), 4 * first);
  std::size_t held = 0;
  for (auto f : all) held += known.Contains(f);
  EXPECT_GT(held, all.size() * 9 / 10);
  // The latest quarter was inserted into the grown table: nearly all stay.
  std::size_t recent = 0;
  for (std::size_t i = 3 * first; i < all.size(); ++i) recent += known.Contains(all[i]);
  EXPECT_GT(recent, first * 9 / 10);
}

TEST(KnownHistoryTest, TheTableStopsGrowingAtItsCapAndStillAnswers) {
  KnownHistory known;
  const std::size_t cap = std::size_t{2} << KnownHistory::kMaxSetBits;
  const auto all = Fingerprints(3 * cap, 4);
  for (auto f : all) known.Insert(f);
  EXPECT_EQ(known.capacity(), cap);
  // Beyond the cap the older ones fall out; the most recent of each set stays.
  EXPECT_TRUE(known.Contains(all.back()));
  std::size_t held = 0;
  for (auto f : all) held += known.Contains(f);
  EXPECT_LE(held, cap);
}

TEST(KnownHistoryTest, ARepeatedFingerprintOutlivesNewcomersToItsSet) {
  KnownHistory known;
  const std::uint64_t navigation = 0x8000000000000001ull;
  // Fingerprints of the same set (same top bits), few enough not to grow.
  for (std::uint64_t i = 1; i <= 100; ++i) {
    known.Insert(navigation);
    known.Insert(navigation + 2 * i);
  }
  EXPECT_TRUE(known.Contains(navigation));
  EXPECT_TRUE(known.Contains(navigation + 200));
  EXPECT_FALSE(known.Contains(navigation + 198));
}

}  // namespace
}  // namespace trelliq::engine
