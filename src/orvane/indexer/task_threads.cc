#include "orvane/indexer/task_threads.h"

#include "base/program_fault.h"
#include "runtime/thread_name.h"

namespace orvane {
namespace {

thread_local std::string tls_thread_name;

void serve(quarn::runtime::Receiver<Task> receiver, const FaultHandler& on_fault) {
  while (true) {
    auto task = receiver.recv();
    if (!task) return;
    try {
      (*task)();
    } catch (const quarn::base::ProgramFault& fault) {
      on_fault(fault.what());
    } catch (const std::exception& error) {
      on_fault(error.what());
    } catch (...) {
      on_fault(std::nullopt);
    }
  }
}

}  // namespace

const std::string& current_task_thread_name() { return tls_thread_name; }

void set_task_thread_name(std::string name) {
  (void)quarn::runtime::set_current_thread_name(name);
  tls_thread_name = std::move(name);
}

std::expected<std::unique_ptr<TaskThreads>, quarn::base::ThreadStartError> TaskThreads::start(
    std::vector<std::string> names, FaultHandler on_fault) {
  auto [sender, receiver] = quarn::runtime::unbounded_channel<Task>();
  std::unique_ptr<TaskThreads> group(new TaskThreads(names, std::move(sender)));
  std::lock_guard lock(group->join_mutex_);
  for (const std::string& name : names) {
    auto thread = quarn::base::start_thread<std::thread>([name, receiver, on_fault]() {
      set_task_thread_name(name);
      serve(receiver, on_fault);
    });
    if (!thread) {
      group->sender_.close();
      for (std::thread& started : group->threads_) started.join();
      group->threads_.clear();
      return std::unexpected(std::move(thread).error());
    }
    group->threads_.push_back(std::move(*thread));
  }
  return group;
}

bool TaskThreads::spawn(Task task) const { return sender_.send(std::move(task)).has_value(); }

void TaskThreads::close_and_join() {
  sender_.close();
  std::lock_guard lock(join_mutex_);
  for (std::thread& thread : threads_) {
    if (!thread.joinable()) continue;
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

}  // namespace orvane
