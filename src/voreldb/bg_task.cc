#include "voreldb/bg_task.h"

#include "base/logging.h"
#include "runtime/thread_name.h"
#include "voreldb/dispatcher.h"

namespace voreldb::bg_task_detail {

VorelDBError log_panic(const std::string& name, const std::exception_ptr& payload) {
  quarn::base::logger("voreldb::utils")
      .error("spawned task panicked. [name={}, panic={}]", name, panic_string(payload));
  return VorelDBError(error_data::BackgroundTaskPanic{name});
}

void name_thread(std::string_view name) { (void)quarn::runtime::set_current_thread_name(name); }

VorelDBError start_error(const quarn::base::ThreadStartError& error) { return io_error(error.code, error.message); }

}  // namespace voreldb::bg_task_detail
