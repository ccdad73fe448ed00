#include "orvane/directory/directory.h"

#include <fmt/format.h>

#include "base/try.h"

namespace orvane {

std::expected<FileSlice, OpenReadError> Directory::open_read(std::string_view path) const {
  SharedFileHandle handle = QUARN_TRY(get_file_handle(path));
  return FileSlice(std::move(handle));
}

IoResult<void> check_file_name(std::string_view path) {
  if (path.empty() || path == "." || path == ".." || path.find('/') != std::string_view::npos ||
      path.find('\0') != std::string_view::npos) {
    return invalid_input(fmt::format("{} is not a plain file name of the index directory", debug_quote(path)));
  }
  return {};
}

}  // namespace orvane
