#include "db/execution/value.h"

#include <cctype>
#include <string_view>

#include "base/overloaded.h"
#include "base/program_fault.h"
#include "db/encoding/v1/error.h"

namespace quarn::db::execution {
namespace {

namespace api = index_v2::public_api;

template <std::size_t I, class Variant>
auto& get_or_fault(Variant& form, std::string_view what) {
  if (auto* value = std::get_if<I>(&form)) return *value;
  base::program_fault(what);
}

// The variant name of an enumerator from its public snake_case name, e.g.
// "scan_partitions" gives ScanPartitions.
void append_camel(std::string& out, std::string_view snake) {
  bool upper = true;
  for (char c : snake) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
}

void append_common(std::string& out, const api::IndexOperationStatusCommon& c) {
  out += "common: IndexOperationStatusCommon { operation_id: ";
  out += c.operation_id.debug();
  out += ", index_id: ";
  out += c.index_id.debug();
  out += ", generation: ";
  out += c.generation.debug();
  out += ", operation_kind: ";
  append_camel(out, api::name(c.operation_kind));
  out += ", family: ";
  append_camel(out, api::name(c.family));
  out += ", stage: ";
  append_camel(out, api::name(c.stage));
  out += ", attempt: ";
  out += std::to_string(c.attempt);
  out += ", progress: IndexOperationPublicProgress { entities: ";
  out += std::to_string(c.progress.entities);
  out += ", input_bytes: ";
  out += std::to_string(c.progress.input_bytes);
  out += ", output_operations: ";
  out += std::to_string(c.progress.output_operations);
  out += ", output_bytes: ";
  out += std::to_string(c.progress.output_bytes);
  out += " } }";
}

}  // namespace

std::uint64_t ExecutionScalar::id() const {
  if (kind() == Kind::EdgeId) return std::get<1>(form_);
  return get_or_fault<0>(form_, "execution scalar is not an id");
}

const std::string& ExecutionScalar::as_string() const {
  return get_or_fault<2>(form_, "execution scalar is not a string");
}
const PropertyValue& ExecutionScalar::as_value() const {
  return get_or_fault<3>(form_, "execution scalar is not a value");
}
const ExecutionScalar::Object& ExecutionScalar::as_object() const {
  return get_or_fault<4>(form_, "execution scalar is not an object");
}

const std::vector<ExecutionRow>& ExecutionValue::as_stream() const {
  return get_or_fault<0>(form_, "execution value is not a stream");
}
std::vector<ExecutionRow>& ExecutionValue::as_stream() {
  return get_or_fault<0>(form_, "execution value is not a stream");
}
const FoldedStream& ExecutionValue::as_folded_stream() const {
  return get_or_fault<1>(form_, "execution value is not a folded stream");
}
FoldedStream& ExecutionValue::as_folded_stream() {
  return get_or_fault<1>(form_, "execution value is not a folded stream");
}
std::uint64_t ExecutionValue::as_count() const {
  return get_or_fault<2>(form_, "execution value is not a count");
}
bool ExecutionValue::as_bool() const {
  return get_or_fault<3>(form_, "execution value is not a bool");
}
const std::vector<ExecutionScalar>& ExecutionValue::as_scalars() const {
  return get_or_fault<4>(form_, "execution value is not scalars");
}
std::vector<ExecutionScalar>& ExecutionValue::as_scalars() {
  return get_or_fault<4>(form_, "execution value is not scalars");
}
const IndexDdlReceipt& ExecutionValue::as_index_ddl_receipt() const {
  return get_or_fault<5>(form_, "execution value is not an index DDL receipt");
}
const IndexOperationStatus& ExecutionValue::as_index_operation_status() const {
  return get_or_fault<6>(form_, "execution value is not an index operation status");
}

void append_debug(std::string& out, const FoldedStream& folded) {
  out += "FoldedStream { rows: ";
  append_debug(out, folded.rows);
  out += " }";
}

void append_debug(std::string& out, const ExecutionScalar& scalar) {
  switch (scalar.kind()) {
    case ExecutionScalar::Kind::NodeId:
      out += "NodeId(" + std::to_string(scalar.id()) + ")";
      return;
    case ExecutionScalar::Kind::EdgeId:
      out += "EdgeId(" + std::to_string(scalar.id()) + ")";
      return;
    case ExecutionScalar::Kind::String:
      out += "String(" + encoding::v1::debug_quoted(scalar.as_string()) + ")";
      return;
    case ExecutionScalar::Kind::Value:
      out += "Value(" + scalar.as_value().to_debug_string() + ")";
      return;
    case ExecutionScalar::Kind::Object: {
      out += "Object({";
      bool first = true;
      for (const auto& [key, value] : scalar.as_object()) {
        if (!first) out += ", ";
        first = false;
        out += encoding::v1::debug_quoted(key);
        out += ": ";
        out += value.to_debug_string();
      }
      out += "})";
      return;
    }
  }
}

void append_debug(std::string& out, const std::vector<ExecutionScalar>& items) {
  append_debug_list(out, items);
}

void append_debug(std::string& out, const IndexDdlReceipt& receipt) {
  std::visit(base::Overloaded{
                 [&](const IndexDdlReceipt::Accepted& a) {
                   out += "Accepted { operation_id: " + a.operation_id.debug() +
                          ", index_id: " + a.index_id.debug() +
                          ", generation: " + a.generation.debug() + " }";
                 },
                 [&](const IndexDdlReceipt::ExistingOperation& e) {
                   out += "ExistingOperation { operation_id: " + e.operation_id.debug() + " }";
                 },
                 [&](const IndexDdlReceipt::AlreadyActive& a) {
                   out += "AlreadyActive { index_id: " + a.index_id.debug() +
                          ", generation: " + a.generation.debug() + " }";
                 },
             },
             receipt.form);
}

void append_debug(std::string& out, const IndexOperationStatus& status) {
  append_camel(out, status.status_name());
  out += " { ";
  append_common(out, status.common());
  if (const auto* blocked = std::get_if<IndexOperationStatus::Blocked>(&status.form)) {
    out += ", blocker_code: ";
    append_camel(out, api::name(blocked->blocker_code));
    out += ", message: ";
    out +=
        blocked->message ? "Some(" + encoding::v1::debug_quoted(*blocked->message) + ")" : "None";
  }
  out += " }";
}

void append_debug(std::string& out, const ExecutionValue& value) {
  using Kind = ExecutionValue::Kind;
  switch (value.kind()) {
    case Kind::Stream:
      out += "Stream(";
      append_debug(out, value.as_stream());
      break;
    case Kind::FoldedStream:
      out += "FoldedStream(";
      append_debug(out, value.as_folded_stream());
      break;
    case Kind::Count:
      out += "Count(" + std::to_string(value.as_count());
      break;
    case Kind::Bool:
      out += value.as_bool() ? "Bool(true" : "Bool(false";
      break;
    case Kind::Scalars:
      out += "Scalars(";
      append_debug(out, value.as_scalars());
      break;
    case Kind::IndexDdlReceipt:
      out += "IndexDdlReceipt(";
      append_debug(out, value.as_index_ddl_receipt());
      break;
    case Kind::IndexOperationStatus:
      out += "IndexOperationStatus(";
      append_debug(out, value.as_index_operation_status());
      break;
  }
  out += ')';
}

}  // namespace quarn::db::execution
