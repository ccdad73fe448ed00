#include "voreldb/cache/db_cache.h"

#include "base/program_fault.h"
#include "voreldb/filter/bloom_filter.h"

namespace voreldb {

std::uint64_t CachedEntry::size() const {
  switch (kind()) {
    case Kind::Block: {
      const auto& b = *block();
      return b.data().size() + 2 * b.offsets().size() + 2;
    }
    case Kind::SsTableIndex: return index()->bytes().size();
    case Kind::Filters: {
      std::uint64_t total = 0;
      for (const NamedFilter& f : *filters()) total += f.filter->size();
      return total;
    }
    case Kind::EncodedFilters: {
      std::uint64_t total = 0;
      for (const EncodedCachedFilter& f : *encoded_filters()) total += f.data.size();
      return total;
    }
    case Kind::SstStats: return 64 + 6 * stats()->block_stats.size();
  }
  return 0;
}

CachedEntry CachedEntry::clamp_allocated_size() const {
  switch (kind()) {
    case Kind::Block: return CachedEntry::block(std::make_shared<const Block>(block()->clamp_allocated_size()));
    case Kind::SsTableIndex: {
      auto copy = SsTableIndexOwned::create(quarn::base::Bytes::copy_from(index()->bytes().view()));
      if (!copy) quarn::base::program_fault("clamped buffer could not be decoded to index");
      return CachedEntry::index(std::make_shared<const SsTableIndexOwned>(std::move(*copy)));
    }
    case Kind::Filters: {
      auto out = std::make_shared<NamedFilters>();
      out->reserve(filters()->size());
      for (const NamedFilter& f : *filters()) out->push_back({f.name, f.filter->clamp_allocated_size()});
      return CachedEntry::filters(std::move(out));
    }
    case Kind::EncodedFilters: return *this;
    case Kind::SstStats: {
      SstStats copy = *stats();
      copy.block_stats.shrink_to_fit();
      return CachedEntry::stats(std::make_shared<const SstStats>(std::move(copy)));
    }
  }
  return *this;
}

SerializedCachedEntry SerializedCachedEntry::from(const CachedEntry& entry) {
  using K = CachedEntry::Kind;
  switch (entry.kind()) {
    case K::Block: return {V1{V1Kind::Block, entry.block()->encode()}};
    case K::SsTableIndex: return {V1{V1Kind::SsTableIndex, entry.index()->bytes()}};
    case K::Filters: {
      V2Filters out;
      for (const NamedFilter& f : *entry.filters()) {
        std::vector<std::uint8_t> bytes;
        f.filter->encode(bytes);
        out.filters.emplace_back(f.name, quarn::base::Bytes(std::move(bytes)));
      }
      return {std::move(out)};
    }
    case K::EncodedFilters: {
      V2Filters out;
      for (const EncodedCachedFilter& f : *entry.encoded_filters()) out.filters.emplace_back(f.name, f.data);
      return {std::move(out)};
    }
    case K::SstStats: return {V1{V1Kind::SstStats, entry.stats()->encode()}};
  }
  quarn::base::program_fault("unknown cached entry kind");
}

std::expected<CachedEntry, VorelDBError> SerializedCachedEntry::into_cached_entry() const {
  if (const auto* filters = std::get_if<V2Filters>(&value)) {
    auto out = std::make_shared<std::vector<EncodedCachedFilter>>();
    for (const auto& [name, bytes] : filters->filters) out->push_back({name, bytes});
    return CachedEntry::encoded_filters(std::move(out));
  }
  const V1& v1 = std::get<V1>(value);
  switch (v1.kind) {
    case V1Kind::Block: {
      auto block = QUARN_TRY(Block::decode(v1.bytes));
      return CachedEntry::block(std::make_shared<const Block>(std::move(block)));
    }
    case V1Kind::SsTableIndex: {
      auto index = QUARN_TRY(SsTableIndexOwned::create(v1.bytes));
      return CachedEntry::index(std::make_shared<const SsTableIndexOwned>(std::move(index)));
    }
    case V1Kind::BloomFilter: {
      auto out = std::make_shared<std::vector<EncodedCachedFilter>>();
      out->push_back({BloomFilterPolicy::kDefaultName, v1.bytes});
      return CachedEntry::encoded_filters(std::move(out));
    }
    case V1Kind::SstStats: {
      auto stats = QUARN_TRY(SstStats::decode(v1.bytes));
      return CachedEntry::stats(std::make_shared<const SstStats>(std::move(stats)));
    }
  }
  quarn::base::program_fault("unknown serialized cache entry kind");
}

}  // namespace voreldb
