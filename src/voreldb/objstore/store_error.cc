#include "voreldb/objstore/store_error.h"

#include <fmt/format.h>

#include "voreldb/debug_format.h"

namespace voreldb {

std::string ObjectStoreErrorSource::debug_string() const {
  return fmt::format("{} {{ store: {}, path: {}, message: {} }}", quarn::objstore::to_string(error_.kind()),
                     debug_form::quoted(error_.store()), debug_form::quoted(error_.path()),
                     debug_form::quoted(error_.message()));
}

VorelDBError object_store_error(quarn::objstore::Error error) {
  return object_store_error(std::make_shared<ObjectStoreErrorSource>(std::move(error)));
}

}  // namespace voreldb
