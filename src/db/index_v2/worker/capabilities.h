// What the index worker may run: one capability per index family, built by
// the handle at assembly and moved into the worker.
//
// A family without an installed driver has a null driver; the worker claims
// nothing for it. The text family is unavailable when the handle has no blob
// publication coordinator.
//
// Thread-safety: plain values; copies share the drivers, which are safe for
// concurrent use.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "db/index_v2/outbox/driver.h"

namespace quarn::db::index_v2::worker {

// Publishes the blobs of text upload intents; installed by the text track.
class TextUploadDriver {
 public:
  virtual ~TextUploadDriver() = default;
};

// Runs blob collection of the text indexes; installed by the text track.
class BlobGcDriver {
 public:
  virtual ~BlobGcDriver() = default;
};

// The handle's gate between blob publications (shared) and blob deletions
// (exclusive) of the text indexes.
struct BlobGcGate {
  std::shared_mutex lock;
};

struct IndexFamilyCapability {
  // The handle holds an index reader-lease coordinator.
  bool lease_coordinator_present = false;
  // When set the worker claims no operation of the family; they stay queued.
  bool withheld = false;
  std::shared_ptr<const outbox::IndexOperationDriver> driver;
  // Passed unchanged to the family's claimed steps.
  std::vector<std::uint64_t> step_values;
};

struct TextIndexCapability {
  enum class Form : std::uint8_t { Unavailable, WithReaderLeases, WithoutReaderLeases };

  Form form = Form::Unavailable;
  bool withheld = false;
  std::shared_ptr<const outbox::IndexOperationDriver> text_driver;
  std::shared_ptr<TextUploadDriver> upload_driver;
  std::shared_ptr<BlobGcDriver> blob_gc_driver;
  std::vector<std::uint64_t> step_values;
};

struct IndexFamilyCapabilities {
  IndexFamilyCapability secondary;
  IndexFamilyCapability vector;
  TextIndexCapability text;
};

}  // namespace quarn::db::index_v2::worker
