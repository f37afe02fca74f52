// The console is a terminal: text from a section file or a path must not be able to steer it.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "run/report.hpp"

namespace pagefold {

// A value for a console line (a path, a title, an error's description): each character a
// terminal may act on (is_console_unsafe), line feeds included, and each ill-formed UTF-8
// sequence (a raw C1 byte among them) shown as U+FFFD.
std::string console_safe(std::string_view text);

// The summary's line under "Pages" on pages left out past kMaxPages; empty when none were.
std::string pages_left_out_line(const RecoveryReport& report);

// The paragraph after the summary's "Damage" line when no page was recovered: a file cut
// short and a whole file with a bad reference lose different things.
std::string_view damage_without_pages_paragraph(const RecoveryReport& report);

// Hands whole lines, made console-safe, on to another stream: only the line feed that ends
// each line is kept. Lines never split a character, so the filter never has to guess at
// one. A line feed inside a value cannot be told from a line's end here, so values go
// through console_safe before they are written. A failed write is the target's to keep: it
// shows in the target's state and makes this buffer report failure too.
class ConsoleLineFilter : public std::streambuf {
 public:
  explicit ConsoleLineFilter(std::ostream& target) : target_(target) {}
  ConsoleLineFilter(const ConsoleLineFilter&) = delete;
  ConsoleLineFilter& operator=(const ConsoleLineFilter&) = delete;
  ~ConsoleLineFilter() override { forward(); }

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool forward();

  std::ostream& target_;
  std::string line_;
};

}  // namespace pagefold
