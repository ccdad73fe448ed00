#include "db/error.h"

namespace quarn::db {

std::string QuarnDbError::to_string() const {
  switch (kind_) {
    case Kind::StorageInvariantViolated:
      return "Storage invariant violated: " + detail_;
    case Kind::InvalidVectorConfiguration:
      return "Invalid vector configuration: " + detail_;
    case Kind::InvalidVectorItem:
      return "Invalid vector item: " + detail_;
  }
  return detail_;
}

}  // namespace quarn::db
