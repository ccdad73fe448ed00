#include "db/config/utils.h"

#include "db/encoding/v1/error.h"

namespace quarn::db::config {

std::string ConfigError::debug() const {
  return "ConfigError { message: " + encoding::v1::debug_quoted(message) + " }";
}

}  // namespace quarn::db::config
