// The scan headers of a JPEG, found without decoding anything, so that a decode can be
// charged for every scan before libjpeg does any of that work.
#include <algorithm>

#include "image_internal.hpp"

namespace pagefold::image_detail {

namespace {

constexpr unsigned kMarkerSos = 0xDA;
constexpr unsigned kMarkerEoi = 0xD9;
constexpr unsigned kMarkerSoi = 0xD8;

unsigned byte_at(ByteSpan bytes, std::size_t at) { return std::to_integer<unsigned>(bytes[at]); }

bool parameterless(unsigned marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

// The next marker at or after `pos` as libjpeg finds it: any bytes before an FF are
// skipped, FF fill bytes run together, and FF 00 is a stuffed zero, not a marker. Inside
// entropy-coded data restart markers belong to the scan and are passed over as well.
std::optional<unsigned> next_marker(ByteSpan bytes, std::size_t& pos, bool in_scan) {
  while (pos < bytes.size()) {
    if (byte_at(bytes, pos++) != 0xFF) continue;
    while (pos < bytes.size() && byte_at(bytes, pos) == 0xFF) ++pos;
    if (pos >= bytes.size()) break;
    const unsigned marker = byte_at(bytes, pos++);
    if (marker == 0 || (in_scan && parameterless(marker))) continue;
    return marker;
  }
  return std::nullopt;
}

}  // namespace

std::vector<JpegScanHeader> jpeg_scan_headers(ByteSpan bytes, std::size_t max_scans) {
  std::vector<JpegScanHeader> scans;
  if (bytes.size() < 2 || byte_at(bytes, 0) != 0xFF || byte_at(bytes, 1) != kMarkerSoi) return scans;
  std::size_t pos = 2;
  bool in_scan = false;
  while (scans.size() <= max_scans) {
    const auto marker = next_marker(bytes, pos, in_scan);
    if (!marker || *marker == kMarkerEoi || *marker == kMarkerSoi) break;
    in_scan = false;
    if (parameterless(*marker)) continue;
    // Every other marker starts a segment whose length counts itself; libjpeg reads or
    // skips each one by that length.
    if (bytes.size() - pos < 2) break;
    const std::size_t length = byte_at(bytes, pos) << 8 | byte_at(bytes, pos + 1);
    if (length < 2 || bytes.size() - pos < length) break;
    if (*marker == kMarkerSos) {
      const std::size_t count = length >= 3 ? byte_at(bytes, pos + 2) : 0;
      if (count < 1 || count > 4 || length != 6 + 2 * count) break;  // libjpeg refuses it
      JpegScanHeader scan;
      scan.components = static_cast<unsigned>(count);
      for (std::size_t i = 0; i < count; ++i)
        scan.component_ids[i] = static_cast<std::uint8_t>(byte_at(bytes, pos + 3 + 2 * i));
      scan.first_coefficient = byte_at(bytes, pos + 3 + 2 * count);
      scan.last_coefficient = byte_at(bytes, pos + 4 + 2 * count);
      scans.push_back(scan);
      in_scan = true;
    }
    pos += length;
  }
  return scans;
}

}  // namespace pagefold::image_detail
