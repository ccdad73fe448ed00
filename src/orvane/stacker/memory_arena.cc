#include "orvane/stacker/memory_arena.h"

#include <cstdlib>
#include <new>

#include <fmt/format.h>

#include "base/endian.h"
#include "base/program_fault.h"

namespace orvane {

std::string Addr::debug() const { return fmt::format("Addr({})", value_); }

void MemoryArena::FreeDeleter::operator()(std::uint8_t* p) const { std::free(p); }

MemoryArena::Page MemoryArena::new_page(std::uint32_t page_id, std::size_t len) {
  auto* data = static_cast<std::uint8_t*>(std::calloc(kPageSize, 1));
  if (data == nullptr) throw std::bad_alloc();
  Page page;
  page.data.reset(data);
  page.page_id = page_id;
  page.len = len;
  return page;
}

MemoryArena::MemoryArena() { pages_.push_back(new_page(0, 0)); }

Addr MemoryArena::allocate_space(std::size_t len) {
  quarn::base::check_invariant(len <= kPageSize, "arena allocation larger than a page");
  Page& last = pages_.back();
  if (last.len + len <= kPageSize) {
    const Addr addr = Addr::from_page_and_offset(last.page_id, static_cast<std::uint32_t>(last.len));
    last.len += len;
    return addr;
  }
  return add_page(len);
}

Addr MemoryArena::add_page(std::size_t len) {
  const std::size_t page_id = pages_.size();
  quarn::base::check_invariant(page_id < kMaxPages, "assertion failed: page_id < 4096");
  pages_.push_back(new_page(static_cast<std::uint32_t>(page_id), len));
  return Addr::from_page_and_offset(static_cast<std::uint32_t>(page_id), 0);
}

std::uint8_t* MemoryArena::ptr(Addr addr, std::size_t len) {
  const std::uint32_t page = addr.page_id();
  const std::uint32_t offset = addr.page_local_addr();
  quarn::base::check_invariant(page < pages_.size() && offset + len <= kPageSize,
                               "arena address outside its pages");
  return pages_[page].data.get() + offset;
}

std::uint32_t MemoryArena::read_u32(Addr addr) const {
  return quarn::base::load_le<std::uint32_t>(slice(addr, 4));
}

void MemoryArena::write_u32(Addr addr, std::uint32_t value) {
  quarn::base::store_le<std::uint32_t>(slice_mut(addr, 4), value);
}

}  // namespace orvane
