// Execution values: the one output every execution step records, and the
// scalar items of scalar results.
//
// Values own their contents; a copy is deep (the index answers are small
// immutable records copied whole).
//
// Thread-compatible.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "db/execution/row.h"
#include "db/index_v2/public/answers.h"

namespace quarn::db::execution {

using index_v2::public_api::IndexDdlReceipt;
using index_v2::public_api::IndexOperationStatus;

// A stream held as one value.
struct FoldedStream {
  std::vector<ExecutionRow> rows;
  friend bool operator==(const FoldedStream&, const FoldedStream&) = default;
};

// One item of a scalar result. Variants in this order: NodeId, EdgeId,
// String, Value, Object (keys in byte order).
class ExecutionScalar {
 public:
  enum class Kind : std::uint8_t { NodeId, EdgeId, String, Value, Object };
  using Object = std::map<std::string, PropertyValue>;

  static ExecutionScalar node_id(std::uint64_t id) {
    return ExecutionScalar(Form(std::in_place_index<0>, id));
  }
  static ExecutionScalar edge_id(std::uint64_t id) {
    return ExecutionScalar(Form(std::in_place_index<1>, id));
  }
  static ExecutionScalar string(std::string text) {
    return ExecutionScalar(Form(std::in_place_index<2>, std::move(text)));
  }
  static ExecutionScalar value(PropertyValue value) {
    return ExecutionScalar(Form(std::in_place_index<3>, std::move(value)));
  }
  static ExecutionScalar object(Object object) {
    return ExecutionScalar(Form(std::in_place_index<4>, std::move(object)));
  }

  Kind kind() const { return static_cast<Kind>(form_.index()); }
  // The id of NodeId or EdgeId; any other kind is a program fault.
  std::uint64_t id() const;
  // Accessors; calling one for another kind is a program fault.
  const std::string& as_string() const;
  const PropertyValue& as_value() const;
  const Object& as_object() const;

  // Structural equality (stored values by their structural equality).
  friend bool operator==(const ExecutionScalar&, const ExecutionScalar&) = default;

 private:
  using Form = std::variant<std::uint64_t, std::uint64_t, std::string, PropertyValue, Object>;
  explicit ExecutionScalar(Form form) : form_(std::move(form)) {}
  Form form_;
};

// The output of one step. Variants in this order: Stream, FoldedStream,
// Count, Bool, Scalars, IndexDdlReceipt, IndexOperationStatus.
class ExecutionValue {
 public:
  enum class Kind : std::uint8_t {
    Stream,
    FoldedStream,
    Count,
    Bool,
    Scalars,
    IndexDdlReceipt,
    IndexOperationStatus,
  };

  static ExecutionValue stream(std::vector<ExecutionRow> rows) {
    return ExecutionValue(Form(std::in_place_index<0>, std::move(rows)));
  }
  static ExecutionValue folded_stream(FoldedStream folded) {
    return ExecutionValue(Form(std::in_place_index<1>, std::move(folded)));
  }
  static ExecutionValue count(std::uint64_t count) {
    return ExecutionValue(Form(std::in_place_index<2>, count));
  }
  static ExecutionValue boolean(bool value) {
    return ExecutionValue(Form(std::in_place_index<3>, value));
  }
  static ExecutionValue scalars(std::vector<ExecutionScalar> items) {
    return ExecutionValue(Form(std::in_place_index<4>, std::move(items)));
  }
  static ExecutionValue index_ddl_receipt(IndexDdlReceipt receipt) {
    return ExecutionValue(Form(std::in_place_index<5>, std::move(receipt)));
  }
  static ExecutionValue index_operation_status(IndexOperationStatus status) {
    return ExecutionValue(Form(std::in_place_index<6>, std::move(status)));
  }

  Kind kind() const { return static_cast<Kind>(form_.index()); }
  bool is_stream() const { return kind() == Kind::Stream; }

  // Accessors; calling one for another kind is a program fault. The
  // mutable forms let an operator take the rows out of a value it owns.
  const std::vector<ExecutionRow>& as_stream() const;
  std::vector<ExecutionRow>& as_stream();
  const FoldedStream& as_folded_stream() const;
  FoldedStream& as_folded_stream();
  std::uint64_t as_count() const;
  bool as_bool() const;
  const std::vector<ExecutionScalar>& as_scalars() const;
  std::vector<ExecutionScalar>& as_scalars();
  const IndexDdlReceipt& as_index_ddl_receipt() const;
  const IndexOperationStatus& as_index_operation_status() const;

  friend bool operator==(const ExecutionValue&, const ExecutionValue&) = default;

 private:
  using Form = std::variant<std::vector<ExecutionRow>, FoldedStream, std::uint64_t, bool,
                            std::vector<ExecutionScalar>, IndexDdlReceipt, IndexOperationStatus>;
  explicit ExecutionValue(Form form) : form_(std::move(form)) {}
  Form form_;
};

// Debug texts, e.g. NodeId(7), Value(I64(5)), Count(3),
// FoldedStream(FoldedStream { rows: [] }),
// IndexDdlReceipt(AlreadyActive { index_id: IndexId(4), generation: IndexGenerationId(2) }).
void append_debug(std::string& out, const FoldedStream& folded);
void append_debug(std::string& out, const ExecutionScalar& scalar);
void append_debug(std::string& out, const std::vector<ExecutionScalar>& items);
void append_debug(std::string& out, const IndexDdlReceipt& receipt);
void append_debug(std::string& out, const IndexOperationStatus& status);
void append_debug(std::string& out, const ExecutionValue& value);

}  // namespace quarn::db::execution
