/*
 * Makes text shown on a terminal harmless and passes stream output on in whole lines. console_safe
 * copies a leading run of printable ASCII unchanged, then decodes the rest scalar by scalar,
 * writing U+FFFD for each unsafe one. ConsoleLineFilter gathers characters in line_ until a line
 * feed, then forward() cleans the line with console_safe and writes it to the target. Text still
 * held is written by sync or the destructor.
 */
#include "outputs/console.hpp"

#include "pagefold/text/unicode.hpp"

namespace pagefold {

std::string console_safe(std::string_view text) {
  // Printable ASCII, the usual case, passes as it is.
  std::size_t clean = 0;
  const auto printable = [](char c) { return c >= 0x20 && c < 0x7F; };
  while (clean < text.size() && printable(text[clean])) ++clean;
  if (clean == text.size()) return std::string(text);
  std::string out(text.substr(0, clean));
  out.reserve(text.size());
  // next_scalar advances pos itself, so the loop ends when it reaches the end of the text.
  for (std::size_t pos = clean; pos < text.size();) {
    const char32_t c = next_scalar(text, pos);
    append_utf8(out, is_console_unsafe(c) ? kReplacementChar : c);
  }
  return out;
}

std::string pages_left_out_line(const RecoveryReport& report) {
  if (report.pages_left_out == 0) return {};
  return "           : " + std::to_string(report.pages_left_out) + " more page(s) left out: I recover at most " +
         std::to_string(kMaxPages) + " from one file\n";
}

std::string_view damage_without_pages_paragraph(const RecoveryReport& report) {
  if (report.cut_short) {
    return "\n"
           "I read your section file safely and left it exactly as it was. The file is cut\n"
           "short, though, so anything stored past the point where it ends could not be\n"
           "read. If you have a complete copy, point me at that one.\n";
  }
  return "\n"
         "I read your section file safely and left it exactly as it was. The file is\n"
         "damaged, though: a reference points past the end of the file, so anything\n"
         "reached only through that reference could not be read. If you have another\n"
         "copy, point me at that one.\n";
}

ConsoleLineFilter::int_type ConsoleLineFilter::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  const char c = traits_type::to_char_type(ch);
  line_.push_back(c);
  // Returning eof on a failed forward makes the stream mark itself bad.
  if (c == '\n' && !forward()) return traits_type::eof();
  return ch;
}

std::streamsize ConsoleLineFilter::xsputn(const char* s, std::streamsize n) {
  std::string_view rest(s, static_cast<std::size_t>(n));
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) {
      line_.append(rest);
      break;
    }
    line_.append(rest.substr(0, nl + 1));
    rest.remove_prefix(nl + 1);
    if (!forward()) return 0;  // the stream goes bad, so later text is not even formatted
  }
  // Text after the last line feed stays in line_ and still counts as written; a later line feed,
  // sync or the destructor sends it on.
  return n;
}

int ConsoleLineFilter::sync() { return forward() ? 0 : -1; }

bool ConsoleLineFilter::forward() {
  if (!line_.empty()) {
    const bool ended = line_.back() == '\n';
    // The closing line feed is cut off before cleaning, since console_safe would replace it, and
    // is added back after: "x\n" becomes console_safe("x") followed by "\n".
    std::string shown = console_safe(std::string_view(line_).substr(0, line_.size() - (ended ? 1 : 0)));
    if (ended) shown.push_back('\n');
    target_ << shown;
    line_.clear();
  }
  // This reports the target's state even when nothing was pending, so sync shows an earlier
  // failure.
  return !target_.fail();
}

}  // namespace pagefold
