#include "engine/compact_record.h"

#include <cstring>
#include <string_view>

namespace trelliq::engine {
namespace {

// The texts of a record in one fixed order.
template <typename Record, typename Visit>
void ForEachText(Record& record, Visit&& visit) {
  visit(record.updated);
  visit(record.timestamp);
  visit(record.extension);
  visit(record.reason);
  visit(record.url);
  visit(record.referrer);
  visit(record.title);
  visit(record.charset);
}

}  // namespace

CompactRecord::CompactRecord(const store::UrlRecord& record, bool keep_status)
    : id_(record.id), status_code_(keep_status ? record.status_code : 0), level_(record.level) {
  std::size_t total = 0;
  ForEachText(record, [&](const auto& text) { total += text.size; });
  if (!keep_status) total -= record.reason.size;
  text_.reserve(total);
  int field = 0;
  ForEachText(record, [&](const auto& text) {
    const bool dropped = !keep_status && static_cast<const void*>(&text) == &record.reason;
    if (!dropped) text_.append(text.bytes, text.size);
    // At most 7768 bytes in all, so every end fits 16 bits.
    ends_[field++] = static_cast<std::uint16_t>(text_.size());
  });
}

void CompactRecord::CopyTo(store::UrlRecord& record) const {
  record.id = id_;
  record.status_code = status_code_;
  record.level = level_;
  std::size_t begin = 0;
  int field = 0;
  ForEachText(record, [&](auto& text) {
    const std::size_t end = ends_[field++];
    // The bytes came out of a field of the same capacity: they fit as they are.
    std::memcpy(text.bytes, text_.data() + begin, end - begin);
    text.bytes[end - begin] = '\0';
    text.size = static_cast<std::uint16_t>(end - begin);
    begin = end;
  });
}

}  // namespace trelliq::engine
