/*
 * Builds the bytes that frame raw codec samples as standalone streams, all in memory and without
 * file access. The IVF functions return fresh headers, while the Ogg and FLAC code appends to the
 * caller's vector. Only the Ogg writer keeps state between calls: Begin emits the two header
 * pages, then Packet adds one page each time, with the page number and granule position running
 * on.
 */
#include "stream_writers.h"

#include <cstring>

namespace nqmp4tool {

namespace {

// Appends the low 16 bits, low byte first, and drops the rest. Le32 and Le64 are built from it, so
// 0x01020304 is written as 04 03 02 01.
void Le16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}
void Le32(std::vector<uint8_t>* out, uint32_t v) {
  Le16(out, v & 0xFFFF);
  Le16(out, v >> 16);
}
void Le64(std::vector<uint8_t>* out, uint64_t v) {
  Le32(out, static_cast<uint32_t>(v));
  Le32(out, static_cast<uint32_t>(v >> 32));
}

// The Ogg page checksum: CRC-32 with polynomial 0x04C11DB7, no reflection, initial value 0.
uint32_t OggCrc(const uint8_t* data, size_t size) {
  // Filled on the first call and kept; the flag is a plain bool without a lock, so the first use
  // must not run on two threads at once.
  static uint32_t table[256];
  static bool ready = false;
  if (!ready) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
      table[i] = r;
    }
    ready = true;
  }
  uint32_t crc = 0;
  // The top byte of the running value, mixed with the next data byte, selects the table entry:
  // this is the most-significant-bit-first form, matching the left shifts that built the table.
  for (size_t i = 0; i < size; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFF];
  return crc;
}

}  // namespace

// Reads exactly four characters from `fourcc`, with no need of a terminator. The fields add up to
// the 32 bytes announced in the header size, so adding one would mean changing that number.
std::vector<uint8_t> IvfFileHeader(const char* fourcc, uint16_t width, uint16_t height, uint32_t timescale,
                                   uint32_t frame_count) {
  std::vector<uint8_t> h = {'D', 'K', 'I', 'F'};
  Le16(&h, 0);   // version
  Le16(&h, 32);  // header size
  h.insert(h.end(), fourcc, fourcc + 4);
  Le16(&h, width);
  Le16(&h, height);
  Le32(&h, timescale);  // time base denominator
  Le32(&h, 1);          // ... and numerator
  Le32(&h, frame_count);
  Le32(&h, 0);
  return h;
}

std::vector<uint8_t> IvfFrameHeader(uint32_t frame_size, uint64_t timestamp) {
  std::vector<uint8_t> h;
  Le32(&h, frame_size);
  Le64(&h, timestamp);
  return h;
}

// Call once, before any Packet, so that the headers take pages 0 and 1. Both length checks come
// before the first Page call, so on failure `out` and the page counter are unchanged.
bool OggOpusWriter::Begin(const uint8_t* dops, size_t size, std::vector<uint8_t>* out, std::string* error) {
  // "dOps": version, channels, pre-skip (16), input rate (32), gain (16), mapping family, and for a
  // family other than 0 the stream count, coupled count and one mapping byte per channel. All
  // big-endian; OpusHead says the same in little-endian.
  if (size < 11) {
    if (error) *error = "Opus specific box shorter than 11 bytes";
    return false;
  }
  const uint8_t channels = dops[1];
  const uint8_t family = dops[10];
  // Stream count and coupled count, plus one byte per channel: six channels with a nonzero family
  // need 8 bytes, hence a payload of at least 19.
  const size_t table = family != 0 ? 2u + channels : 0u;
  if (size - 11 < table) {
    if (error) *error = "Opus specific box shorter than its channel mapping";
    return false;
  }
  std::vector<uint8_t> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, channels};
  // Reassembled from big-endian and written back little-endian: a pre-skip of 312 arrives as 01 38
  // and leaves as 38 01.
  Le16(&head, static_cast<uint32_t>(dops[2]) << 8 | dops[3]);
  Le32(&head, static_cast<uint32_t>(dops[4]) << 24 | static_cast<uint32_t>(dops[5]) << 16 |
                  static_cast<uint32_t>(dops[6]) << 8 | dops[7]);
  Le16(&head, static_cast<uint32_t>(dops[8]) << 8 | dops[9]);
  head.push_back(family);
  // Single bytes have no byte order, so the table is copied as it is.
  head.insert(head.end(), dops + 11, dops + 11 + table);
  Page(head.data(), head.size(), 0x02, 0, out);  // beginning of stream
  static const char kVendor[] = "nqmp4";
  std::vector<uint8_t> tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
  Le32(&tags, sizeof kVendor - 1);
  tags.insert(tags.end(), kVendor, kVendor + sizeof kVendor - 1);
  Le32(&tags, 0);  // no comments
  Page(tags.data(), tags.size(), 0, 0, out);
  return true;
}

void OggOpusWriter::Packet(const uint8_t* data, size_t size, uint64_t duration_48k, bool last,
                           std::vector<uint8_t>* out) {
  // Added before the page is written, because a page's granule position marks the end of its
  // packet: two packets of 960 samples get 960 and 1920.
  granule_ += duration_48k;
  Page(data, size, last ? 0x04 : 0x00, granule_, out);
}

void OggOpusWriter::Page(const uint8_t* data, size_t size, uint8_t flags, uint64_t granule,
                         std::vector<uint8_t>* out) {
  // One packet per page: lacing values of 255 and a final one below 255. A packet longer than
  // 255 * 254 bytes (far beyond any Opus packet) would need a continued page; it is cut there.
  size_t segments = size / 255 + 1;
  // A size that is a multiple of 255 still gets a final 0, without which the packet would seem to
  // continue: 255 bytes lace as 255, 0 and 600 bytes as 255, 255, 90. The segment count must fit
  // one byte, hence the limit.
  if (segments > 255) {
    segments = 255;
    size = 255 * 254;
  }
  std::vector<uint8_t> page = {'O', 'g', 'g', 'S', 0, flags};
  Le64(&page, granule);
  Le32(&page, serial_);
  Le32(&page, sequence_++);
  Le32(&page, 0);  // checksum, filled below
  page.push_back(static_cast<uint8_t>(segments));
  for (size_t i = 0; i + 1 < segments; ++i) page.push_back(255);
  page.push_back(static_cast<uint8_t>(size - 255 * (segments - 1)));
  page.insert(page.end(), data, data + size);
  // Computed over the whole page while the checksum field is still zero, as Ogg requires. The
  // field starts at byte 22, after 4 + 1 + 1 + 8 + 4 + 4 bytes.
  const uint32_t crc = OggCrc(page.data(), page.size());
  page[22] = static_cast<uint8_t>(crc);
  page[23] = static_cast<uint8_t>(crc >> 8);
  page[24] = static_cast<uint8_t>(crc >> 16);
  page[25] = static_cast<uint8_t>(crc >> 24);
  out->insert(out->end(), page.begin(), page.end());
}

// Works on a local copy and appends to `out` only at the end, so a failure leaves `out` as it was.
bool FlacStreamHeader(const uint8_t* blocks, size_t size, std::vector<uint8_t>* out, std::string* error) {
  std::vector<uint8_t> h = {'f', 'L', 'a', 'C'};
  size_t pos = 0;
  size_t last_header = 0;
  while (pos < size) {
    if (size - pos < 4) {
      if (error) *error = "FLAC metadata block header cut short";
      return false;
    }
    const size_t length = static_cast<size_t>(blocks[pos + 1]) << 16 | static_cast<size_t>(blocks[pos + 2]) << 8 |
                          blocks[pos + 3];
    // Compared by subtraction, which cannot wrap because at least 4 bytes remain. The length
    // excludes the 4-byte block header.
    if (length > size - pos - 4) {
      if (error) *error = "FLAC metadata block runs past the box";
      return false;
    }
    last_header = h.size();
    h.insert(h.end(), blocks + pos, blocks + pos + 4 + length);
    // Clears the last-block flag but keeps the 7-bit type; wherever the source had set it, only
    // the final block gets it back after the loop.
    h[last_header] &= 0x7F;
    pos += 4 + length;
  }
  // Only the magic is there, so the input was empty and last_header points at no block.
  if (h.size() == 4) {
    if (error) *error = "no FLAC metadata block";
    return false;
  }
  h[last_header] |= 0x80;
  out->insert(out->end(), h.begin(), h.end());
  return true;
}

const char* AmrMagic(bool wide_band) { return wide_band ? "#!AMR-WB\n" : "#!AMR\n"; }

}  // namespace nqmp4tool
