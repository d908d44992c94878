#include "engine/known_history.h"

#include <initializer_list>

namespace trelliq::engine {

KnownHistory::KnownHistory()
    : ways_(std::size_t{2} << kFirstSetBits, 0), shift_(64 - kFirstSetBits) {}

bool KnownHistory::Contains(std::uint64_t fingerprint) const {
  if (fingerprint == 0) return false;
  const std::size_t first = First(fingerprint);
  return ways_[first] == fingerprint || ways_[first + 1] == fingerprint;
}

void KnownHistory::Insert(std::uint64_t fingerprint) {
  if (fingerprint == 0) return;
  const std::size_t first = First(fingerprint);
  if (ways_[first] == fingerprint) return;
  // Doubled once a quarter of its ways are taken, so that few sets ever hold a
  // third fingerprint and the table keeps nearly all it was given.
  if (filled_ * 4 >= ways_.size() && 64 - shift_ < kMaxSetBits) {
    Grow();
    Insert(fingerprint);
    return;
  }
  // The older of the two makes room; a repeat of the second moves it first.
  if (ways_[first + 1] == 0) ++filled_;
  ways_[first + 1] = ways_[first];
  ways_[first] = fingerprint;
}

void KnownHistory::Grow() {
  std::vector<std::uint64_t> old(ways_.size() * 2, 0);
  old.swap(ways_);
  --shift_;
  // A set's two fingerprints go to the two sets that their next bit tells
  // apart, so none falls out; the older goes in first to stay second.
  for (std::size_t first = 0; first < old.size(); first += 2) {
    for (const std::uint64_t fingerprint : {old[first + 1], old[first]}) {
      if (fingerprint == 0) continue;
      const std::size_t to = First(fingerprint);
      ways_[to + 1] = ways_[to];
      ways_[to] = fingerprint;
    }
  }
}

}  // namespace trelliq::engine
