// An operating-system error as the engine reports it: the error's kind and the text shown
// to the user. Usually the platform's own wording; the writer words one case itself.
#pragma once

#include <cerrno>
#include <string>
#include <system_error>

namespace pagefold {

struct OsError {
  std::error_code code;
  std::string message;

  static OsError from_code(std::error_code ec) { return {ec, ec.message()}; }
  static OsError from_errno(int e) { return from_code(std::error_code(e, std::generic_category())); }
  static OsError last() { return from_errno(errno); }
};

}  // namespace pagefold
