// The scan headers of a JPEG, found without decoding anything, so that a decode can be
// charged for every scan before libjpeg does any of that work. The walk reads the markers
// the way libjpeg's marker reader does, so that no segment can hide a scan from it.
#include <algorithm>

#include "image_internal.hpp"

namespace pagefold::image_detail {

namespace {

constexpr unsigned kMarkerSos = 0xDA;
constexpr unsigned kMarkerEoi = 0xD9;
constexpr unsigned kMarkerSoi = 0xD8;
constexpr unsigned kMarkerDri = 0xDD;

unsigned byte_at(ByteSpan bytes, std::size_t at) { return std::to_integer<unsigned>(bytes[at]); }

bool restart_or_tem(unsigned marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

enum class Segment {
  None,     // no parameters (TEM, RSTn)
  Read,     // read field by field: a length below 2 or past the end is an error
  Skipped,  // skipped by its length; a length below 2 skips nothing past the length itself
  Refused,  // libjpeg stops with an error
};

// How libjpeg's marker reader takes each marker: the frame, table and restart segments and
// scan headers it reads; APPn, COM and DNL it skips (APP0 and APP14 are read for JFIF and
// Adobe, but over the same length); the frame types it does not decode and every other
// marker it refuses.
Segment segment_of(unsigned marker) {
  if (restart_or_tem(marker)) return Segment::None;
  switch (marker) {
    case 0xC0:
    case 0xC1:
    case 0xC2:
    case 0xC9:
    case 0xCA:  // SOF0, 1, 2, 9, 10
    case 0xC4:
    case 0xCC:
    case 0xDB:
    case kMarkerDri:
    case kMarkerSos:  // DHT, DAC, DQT
      return Segment::Read;
    case 0xDC:
    case 0xFE: return Segment::Skipped;  // DNL, COM
    default: break;
  }
  if (marker >= 0xE0 && marker <= 0xEF) return Segment::Skipped;  // APPn
  return Segment::Refused;
}

// The next marker at or after `pos` as libjpeg finds it: any bytes before an FF are
// skipped, FF fill bytes run together, and FF 00 is a stuffed zero, not a marker. Inside a
// scan's entropy-coded data libjpeg passes over restart markers and every marker below
// SOF0 as well (it resynchronises at a restart, or fills the rest of the scan with zeros
// and reads on), so the walk does too; any other marker ends the data.
std::optional<unsigned> next_marker(ByteSpan bytes, std::size_t& pos, bool in_scan) {
  while (pos < bytes.size()) {
    if (byte_at(bytes, pos++) != 0xFF) continue;
    while (pos < bytes.size() && byte_at(bytes, pos) == 0xFF) ++pos;
    if (pos >= bytes.size()) break;
    const unsigned marker = byte_at(bytes, pos++);
    if (marker == 0 || (in_scan && (marker < 0xC0 || restart_or_tem(marker)))) continue;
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
    // A second SOI is an error to libjpeg; past EOI it reads nothing.
    if (!marker || *marker == kMarkerEoi || *marker == kMarkerSoi) break;
    in_scan = false;
    const Segment kind = segment_of(*marker);
    if (kind == Segment::None) continue;
    if (kind == Segment::Refused) break;
    // The length counts itself. Running out of bytes anywhere ends the decode as damage.
    if (bytes.size() - pos < 2) break;
    const std::size_t length = byte_at(bytes, pos) << 8 | byte_at(bytes, pos + 1);
    if (kind == Segment::Skipped && length < 2) {
      pos += 2;
      continue;
    }
    if (length < 2 || bytes.size() - pos < length) break;
    if (*marker == kMarkerDri && length != 4) break;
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
