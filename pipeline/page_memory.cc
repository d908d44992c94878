#include "pipeline/page_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace trelliq::pipeline {
namespace {

std::size_t PageBytes() {
  static const std::size_t bytes = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return bytes;
}

std::size_t RoundUpToPages(std::size_t bytes) {
  const std::size_t page = PageBytes();
  return (bytes + page - 1) / page * page;
}

}  // namespace

PageMemory::~PageMemory() {
  if (data_ != nullptr) munmap(data_, capacity_);
}

void PageMemory::clear() {
  size_ = 0;
  if (capacity_ <= kKeptBytes) return;
  const std::size_t kept = RoundUpToPages(kKeptBytes);
  // Shrinking in place never moves the mapping and cannot fail for want of
  // memory; should it fail all the same, the whole mapping goes.
  void* shrunk = mremap(data_, capacity_, kept, 0);
  if (shrunk == MAP_FAILED) {
    munmap(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
    return;
  }
  capacity_ = kept;
}

char* PageMemory::Reserve(std::size_t bytes) {
  if (bytes <= room()) return data_ + size_;
  if (bytes > static_cast<std::size_t>(-1) / 4 - size_) throw std::bad_alloc();
  // Doubling keeps the number of remaps logarithmic in the body's size.
  const std::size_t wanted =
      RoundUpToPages(std::max({size_ + bytes, 2 * capacity_, RoundUpToPages(kKeptBytes)}));
  void* grown = data_ == nullptr ? mmap(nullptr, wanted, PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                 : mremap(data_, capacity_, wanted, MREMAP_MAYMOVE);
  if (grown == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(grown);
  capacity_ = wanted;
  return data_ + size_;
}

void PageMemory::append(std::string_view bytes) {
  if (bytes.empty()) return;
  std::memcpy(Reserve(bytes.size()), bytes.data(), bytes.size());
  size_ += bytes.size();
}

}  // namespace trelliq::pipeline
