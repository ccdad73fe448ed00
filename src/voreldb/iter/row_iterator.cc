#include "voreldb/iter/row_iterator.h"

#include "base/program_fault.h"

namespace voreldb {

KeyValue KeyValue::from(RowEntry row) {
  auto value = row.value.as_bytes();
  if (!value) quarn::base::program_fault("RowEntry should have a value");
  return KeyValue{std::move(row.key), std::move(*value), row.seq, row.create_ts.value_or(0), row.expire_ts};
}

}  // namespace voreldb
