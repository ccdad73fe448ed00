// Batches of a query request: entries, named queries and their guards.
//
// A batch owns its entries, an entry its named query or for-each block, and
// a named query its steps and guard. Batches are read once and then walked
// in place; they are never copied.
//
// Thread-safety: thread-compatible.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ast/step.h"

namespace quarn::ast {

// The guard of a named query.
struct BatchCondition {
  struct VarNotEmpty {
    std::string var;
    bool operator==(const VarNotEmpty&) const = default;
  };
  struct VarEmpty {
    std::string var;
    bool operator==(const VarEmpty&) const = default;
  };
  struct VarMinSize {
    std::string var;
    std::uint64_t min_size = 0;
    bool operator==(const VarMinSize&) const = default;
  };
  struct PrevNotEmpty {
    bool operator==(const PrevNotEmpty&) const = default;
  };
  enum class Kind : std::uint8_t { VarNotEmpty, VarEmpty, VarMinSize, PrevNotEmpty };
  using Form = std::variant<VarNotEmpty, VarEmpty, VarMinSize, PrevNotEmpty>;

  Form form;

  Kind kind() const { return static_cast<Kind>(form.index()); }
  bool operator==(const BatchCondition&) const = default;
};

// One traversal of a batch: its last step, an optional name and guard.
struct NamedQuery {
  std::optional<std::string> name;
  AstNodePtr root;
  std::optional<BatchCondition> condition;
};

struct BatchEntry;

// A block repeated once per element of the array parameter `param`.
struct ForEach {
  std::string param;
  std::vector<BatchEntry> body;
};

struct BatchEntry {
  enum class Kind : std::uint8_t { Query, ForEach };
  using Form = std::variant<std::unique_ptr<NamedQuery>, ForEach>;

  Form form;

  Kind kind() const { return static_cast<Kind>(form.index()); }
};

// Read and write batches have the same members; the request's `query`
// alternative alone decides which one was read.
struct ReadBatch {
  std::vector<BatchEntry> entries;
  std::vector<std::string> returns;
};
struct WriteBatch {
  std::vector<BatchEntry> entries;
  std::vector<std::string> returns;
};

struct BatchQuery {
  enum class Kind : std::uint8_t { Read, Write };
  using Form = std::variant<ReadBatch, WriteBatch>;

  Form form;

  Kind kind() const { return static_cast<Kind>(form.index()); }
  const std::vector<BatchEntry>& entries() const {
    return std::visit([](const auto& b) -> const std::vector<BatchEntry>& { return b.entries; }, form);
  }
  const std::vector<std::string>& returns() const {
    return std::visit([](const auto& b) -> const std::vector<std::string>& { return b.returns; }, form);
  }
};

}  // namespace quarn::ast
