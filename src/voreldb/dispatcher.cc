#include "voreldb/dispatcher.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <typeinfo>

#include "voreldb/debug_format.h"

namespace voreldb {

std::pair<ClosedResult, std::optional<std::exception_ptr>> split_unwind_result(std::string name,
                                                                               UnwindOutcome outcome) {
  if (auto* payload = std::get_if<std::exception_ptr>(&outcome)) {
    return {std::unexpected(VorelDBError(error_data::BackgroundTaskPanic{std::move(name)})),
            std::move(*payload)};
  }
  return {std::move(std::get<ClosedResult>(outcome)), std::nullopt};
}

std::string panic_string(const std::exception_ptr& payload) {
  if (!payload) return "task panicked with unknown type [type_id=`none`]";
  try {
    std::rethrow_exception(payload);
  } catch (const ClosedResult& result) {
    return result ? "ok" : result.error().to_string();
  } catch (const VorelDBError& error) {
    return error.to_string();
  } catch (const std::exception& error) {
    return error.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text;
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return fmt::format("task panicked with unknown type [type_id=`{}`]",
                       type != nullptr ? type->name() : "unknown");
  }
}

std::string panic_debug(const std::optional<std::exception_ptr>& payload) {
  if (!payload) return "None";
  return "Some(" + debug_form::quoted(panic_string(*payload)) + ")";
}

}  // namespace voreldb
