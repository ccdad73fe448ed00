#include "voreldb/db_status.h"

#include <fmt/format.h>

namespace voreldb {

std::string ClosedResultCell::debug_string() const {
  const auto value = cell_.read();
  if (!value) return "WatchableOnceCell { value: None }";
  return fmt::format("WatchableOnceCell {{ value: Some({}) }}",
                     *value ? std::string("Ok(())") : "Err(" + value->error().debug_string() + ")");
}

VorelDBError closed_send_error(const WatchableOnceCellReader<ClosedResult>& reader, std::string_view reason) {
  const auto closed = reader.read();
  if (!closed) {
    quarn::base::program_fault(fmt::format("Failed to send message to unbounded channel: {}", reason));
  }
  if (*closed) return VorelDBError(VorelDBError::Code::Closed);
  return closed->error();
}

CloseReason close_reason_of(const ClosedResult& result) {
  if (result) return CloseReason::Clean;
  const ErrorKind kind = public_kind(result.error());
  return kind.tag() == ErrorKind::Tag::Closed ? kind.close_reason() : CloseReason::Panic;
}

}  // namespace voreldb
