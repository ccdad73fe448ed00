// The indexing arena: a bump allocator of 1 MiB pages addressed by 32-bit
// `Addr`s (page number in the high 12 bits, offset in the low 20). Every
// term record of a segment being indexed lives here instead of in one heap
// allocation per term.
//
// Pages are allocated zeroed by the system (calloc), so a fresh page costs
// no page touches until it is written.
//
// Thread-safety: thread-compatible; each indexing worker owns its arena.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace orvane {

class Addr {
 public:
  static constexpr std::uint32_t kNullValue = 0xFFFFFFFFu;
  static constexpr unsigned kPageBits = 20;

  constexpr Addr() = default;
  static constexpr Addr from_raw(std::uint32_t value) { return Addr(value); }
  static constexpr Addr null() { return Addr(kNullValue); }
  static constexpr Addr from_page_and_offset(std::uint32_t page, std::uint32_t offset) {
    return Addr(page << kPageBits | offset);
  }

  constexpr bool is_null() const { return value_ == kNullValue; }
  constexpr std::uint32_t raw() const { return value_; }
  constexpr std::uint32_t page_id() const { return value_ >> kPageBits; }
  constexpr std::uint32_t page_local_addr() const { return value_ & ((1u << kPageBits) - 1); }
  constexpr Addr offset(std::uint32_t bytes) const { return Addr(value_ + bytes); }
  // "Addr(<decimal value>)".
  std::string debug() const;

  friend constexpr bool operator==(Addr, Addr) = default;

 private:
  constexpr explicit Addr(std::uint32_t value) : value_(value) {}
  std::uint32_t value_ = kNullValue;
};

class MemoryArena {
 public:
  static constexpr std::size_t kPageSize = std::size_t{1} << Addr::kPageBits;
  static constexpr std::size_t kMaxPages = 4096;

  // One empty page.
  MemoryArena();

  // `len` bytes in the last page, or at the start of a new page. `len` is at
  // most one page (callers allocate entries of at most 2 + 65535 + value size
  // bytes, or list blocks of 32768 + 4).
  Addr allocate_space(std::size_t len);
  // A new page whose first `len` bytes are taken; a 4097th page is a
  // program fault ("assertion failed: page_id < 4096").
  Addr add_page(std::size_t len);

  std::size_t num_pages() const { return pages_.size(); }
  std::size_t mem_usage() const { return pages_.size() * kPageSize; }

  // REQUIRES: the range lies inside what was allocated at `addr`.
  std::uint8_t* slice_mut(Addr addr, std::size_t len) { return ptr(addr, len); }
  const std::uint8_t* slice(Addr addr, std::size_t len) const {
    return const_cast<MemoryArena*>(this)->ptr(addr, len);
  }
  void write_bytes(Addr addr, const std::uint8_t* bytes, std::size_t len) {
    if (len > 0) std::memcpy(ptr(addr, len), bytes, len);
  }
  std::uint32_t read_u32(Addr addr) const;
  void write_u32(Addr addr, std::uint32_t value);

 private:
  struct FreeDeleter {
    void operator()(std::uint8_t* p) const;
  };
  struct Page {
    std::unique_ptr<std::uint8_t, FreeDeleter> data;
    std::uint32_t page_id = 0;
    std::size_t len = 0;
  };

  static Page new_page(std::uint32_t page_id, std::size_t len);
  std::uint8_t* ptr(Addr addr, std::size_t len);

  std::vector<Page> pages_;
};

}  // namespace orvane
