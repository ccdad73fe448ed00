// The active index handle: an active index as access paths, write
// transactions and the vector and text code see it, projected from one
// canonical index record in the active state.
//
// A handle names the scope it was read in, the index, the generation that
// serves reads and writes, the record revision it was taken from and a copy
// of the family's validated definition. It does not follow its record: every
// record transition raises the revision, so a handle matches only the
// revision it was projected from.
//
// Thread-safety: a plain value; copies share nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>
#include <variant>

#include "db/encoding/v1/keys/data_scope.h"
#include "db/index_v2/model/definitions.h"
#include "db/index_v2/model/identity.h"
#include "db/index_v2/model/ids.h"
#include "db/index_v2/model/record.h"

namespace quarn::db::index_v2::catalog {

class ActiveIndexHandle {
 public:
  // The fields every variant holds.
  struct Common {
    encoding::v1::DataScope scope;
    model::IndexIdentity identity;
    model::IndexId index_id;
    model::IndexGenerationId generation;
    std::uint64_t revision;
    friend bool operator==(const Common&, const Common&) = default;
  };
  // Both secondary families.
  struct Secondary {
    Common common;
    model::ValidatedSecondaryIndexDefinition definition;
    friend bool operator==(const Secondary&, const Secondary&) = default;
  };
  // `physical_index_id` is present exactly when the definition has no tenant
  // property. The descriptor's codec has a single value, so comparing the
  // whole descriptor compares what matters.
  struct Vector {
    Common common;
    model::ValidatedVectorIndexDefinition definition;
    std::optional<model::VectorPhysicalIndexId> physical_index_id;
    model::VectorPhysicalDescriptor descriptor;
    friend bool operator==(const Vector&, const Vector&) = default;
  };
  struct Text {
    Common common;
    model::ValidatedTextIndexDefinition definition;
    friend bool operator==(const Text&, const Text&) = default;
  };
  using Variant = std::variant<Secondary, Vector, Text>;

  template <class H>
    requires std::is_constructible_v<Variant, H>
  ActiveIndexHandle(H handle) : handle_(std::move(handle)) {}  // NOLINT

  // The handle of an active record read in `scope`; nothing for a record in
  // any other state, or (never for a record built by the model) one whose
  // definition is of another family than its physical generation.
  static std::optional<ActiveIndexHandle> try_from_record(const encoding::v1::DataScope& scope,
                                                          const model::IndexRecordV2& record);
  // Whether `record`, read in `scope`, projects to this very handle.
  bool matches_record(const encoding::v1::DataScope& scope, const model::IndexRecordV2& record) const;

  const Variant& variant() const { return handle_; }
  const Common& common() const;
  const encoding::v1::DataScope& scope() const { return common().scope; }
  const model::IndexIdentity& identity() const { return common().identity; }
  model::IndexId index_id() const { return common().index_id; }
  model::IndexGenerationId generation() const { return common().generation; }
  std::uint64_t revision() const { return common().revision; }
  // The definition in its dynamic form.
  model::ValidatedDynamicIndexDefinition definition() const;

  friend bool operator==(const ActiveIndexHandle&, const ActiveIndexHandle&) = default;

 private:
  Variant handle_;
};

}  // namespace quarn::db::index_v2::catalog
