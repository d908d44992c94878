// PageMemory: the bytes of one page's body, in memory of its own.
//
// A worker reads page after page into the same PageMemory. It grows by
// remapping, so what it holds is not copied as a large body arrives, and
// clear() gives everything beyond its first 64 KiB back to the system, so a
// worker that once read a page of megabytes does not keep them (the heap
// would: freed blocks of a thread's arena stay in the process).
// Not thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

namespace trelliq::pipeline {

class PageMemory {
 public:
  // What clear() keeps mapped.
  static constexpr std::size_t kKeptBytes = 64 * 1024;

  PageMemory() = default;
  ~PageMemory();
  PageMemory(const PageMemory&) = delete;
  PageMemory& operator=(const PageMemory&) = delete;

  // Empty again; memory beyond kKeptBytes goes back to the system.
  void clear();
  void append(std::string_view bytes);
  // Room for at least `bytes` more at the end, for a writer that fills it
  // in place; Commit(n) then makes the first n of them part of the body.
  // Throws std::bad_alloc when the system has no memory to give.
  char* Reserve(std::size_t bytes);
  void Commit(std::size_t bytes) { size_ += bytes; }
  // Room left at the end without growing.
  std::size_t room() const { return capacity_ - size_; }

  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // bytes mapped at data_
};

}  // namespace trelliq::pipeline
