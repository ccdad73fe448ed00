// Writers and stores for the document store tests.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/common/file_slice.h"
#include "orvane/common/writer.h"
#include "orvane/store/store_writer.h"

namespace orvane::testing {

// Bytes of hexadecimal text, two digits per byte.
inline std::vector<std::uint8_t> unhex(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Collects what is written; `terminated` turns true when the writer is
// finished.
struct CapturedFile {
  std::vector<std::uint8_t> bytes;
  bool terminated = false;
};

class CaptureWriter final : public TerminatingWrite {
 public:
  explicit CaptureWriter(std::shared_ptr<CapturedFile> file) : file_(std::move(file)) {}
  IoResult<std::size_t> write(ByteView bytes) override {
    file_->bytes.insert(file_->bytes.end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate_ref() override {
    file_->terminated = true;
    return {};
  }

 private:
  std::shared_ptr<CapturedFile> file_;
};

struct StoreConfig {
  Compressor compressor = Compressor::None;
  std::size_t block_size = 16384;
  bool dedicated_thread = false;
};

inline StoreWriter new_store_writer(const std::shared_ptr<CapturedFile>& file, const StoreConfig& config) {
  auto writer = StoreWriter::create(std::make_unique<CaptureWriter>(file), config.compressor, config.block_size,
                                    config.dedicated_thread);
  if (!writer) throw std::runtime_error(writer.error().to_string());
  return std::move(*writer);
}

// A closed store of the given serialized documents.
inline std::vector<std::uint8_t> write_store(const std::vector<std::vector<std::uint8_t>>& docs,
                                             const StoreConfig& config) {
  auto file = std::make_shared<CapturedFile>();
  StoreWriter writer = new_store_writer(file, config);
  for (const auto& doc : docs) {
    if (auto r = writer.store_serialized(doc); !r) throw std::runtime_error(r.error().to_string());
  }
  if (auto r = std::move(writer).close(); !r) throw std::runtime_error(r.error().to_string());
  return file->bytes;
}

inline StoreReader open_store(const std::vector<std::uint8_t>& bytes, std::size_t cache_capacity = 0) {
  auto reader = StoreReader::open(FileSlice(bytes), cache_capacity);
  if (!reader) throw std::runtime_error(reader.error().to_string());
  return std::move(*reader);
}

}  // namespace orvane::testing
