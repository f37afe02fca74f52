// Assembles the app context once, on a start-up thread of its own with a large stack,
// while the calling thread waits.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "app_context.hpp"

namespace pagefold::app {

inline constexpr std::size_t kStartupStackBytes = 8u << 20;

struct StartupFailure {
  enum class Kind { thread_not_created, assembly_failed };
  Kind kind;
  std::string message;  // the line written on the error stream
};

std::expected<AppContext, StartupFailure> assemble_on_startup_thread(const std::function<AppContext()>& assemble,
                                                                     std::size_t stack_bytes = kStartupStackBytes);

}  // namespace pagefold::app
