// The database error: what every module above the storage engine returns.
//
// Each module keeps an error type of its own and converts it here at its
// edge; the variant keeps the module's text as its detail, so the display
// text is the variant's template filled with that text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace quarn::db {

class [[nodiscard]] QuarnDbError {
 public:
  enum class Kind : std::uint8_t {
    // Computed or stored data broke an invariant of the database.
    StorageInvariantViolated,
    // Vector settings or graph state failed validation.
    InvalidVectorConfiguration,
    // A stored vector item failed to decode.
    InvalidVectorItem,
  };

  static QuarnDbError storage_invariant_violated(std::string detail) {
    return {Kind::StorageInvariantViolated, std::move(detail)};
  }
  static QuarnDbError invalid_vector_configuration(std::string detail) {
    return {Kind::InvalidVectorConfiguration, std::move(detail)};
  }
  static QuarnDbError invalid_vector_item(std::string detail) {
    return {Kind::InvalidVectorItem, std::move(detail)};
  }

  Kind kind() const { return kind_; }
  // The inner text, e.g. the vector module's own error text.
  const std::string& detail() const { return detail_; }
  // The display text, e.g. "Storage invariant violated: {detail}".
  std::string to_string() const;

  friend bool operator==(const QuarnDbError&, const QuarnDbError&) = default;

 private:
  QuarnDbError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
};

}  // namespace quarn::db
