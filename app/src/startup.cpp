/*
 * Runs a caller-supplied context builder on a new pthread with an explicit stack size, joins it,
 * and turns the outcome into an expected value. The Job struct is the only state the two threads
 * share. The join makes the worker's writes to it visible before the caller reads them.
 */
#include "startup.hpp"

#include <pthread.h>

#include <cstring>
#include <optional>

namespace pagefold::app {

namespace {

struct Job {
  const std::function<AppContext()>* assemble;
  std::optional<AppContext> context;
  std::string failure;
};

// Exceptions are caught here because one escaping a thread start routine would end the process.
// Either kind of exception leaves context empty and fills failure for the caller.
void* run_job(void* raw) {
  auto* job = static_cast<Job*>(raw);
  try {
    job->context.emplace((*job->assemble)());
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "an unknown error";
  }
  return nullptr;
}

}  // namespace

std::expected<AppContext, StartupFailure> assemble_on_startup_thread(const std::function<AppContext()>& assemble,
                                                                     std::size_t stack_bytes) {
  Job job{&assemble, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, &run_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    return std::unexpected(
        StartupFailure{StartupFailure::Kind::thread_not_created,
                       "unable to create thread with 8MiB stack: " + std::string(std::strerror(rc))});
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    return std::unexpected(StartupFailure{StartupFailure::Kind::assembly_failed,
                                          "the application context failed while it was being created: " + job.failure});
  }
  return std::move(*job.context);
}

}  // namespace pagefold::app
