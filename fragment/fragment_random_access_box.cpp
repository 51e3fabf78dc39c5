/*
 * Finds the "mfra" box from the end of a file and reads the "tfra" tables inside it. The trailing
 * "mfro" gives the size of the whole box, which leads back to its start. A table's header is read
 * first, since it fixes the width of the entries; any entry can then be read by its number, in any
 * order. Nothing is cached, so each call moves the stream's position.
 */
#include "fragment/fragment_random_access_box.h"

#include "box/four_cc.h"
#include "platform/nq_file_stream.h"
#include "platform/nq_status.h"

namespace {

constexpr uint64_t kOffsetBoxSize = 16;

// Reads a big-endian number of 1 to 4 bytes: 01 2C gives 300. More than four would push the first
// ones out of the result.
Mp4Status ReadNumber(NQfileStream* stream, uint32_t bytes, uint32_t* value) {
  uint32_t v = 0;
  for (uint32_t k = 0; k < bytes; ++k) {
    uint8_t b = 0;
    NQ_RETURN_IF_FAILED(stream->ReadU8(&b));
    v = (v << 8) | b;
  }
  *value = v;
  return MP4_OK;
}

}  // namespace

Mp4Status FindFragmentRandomAccess(NQfileStream* stream, uint64_t total, uint64_t* start, uint64_t* end) {
  if (total < kOffsetBoxSize) return MP4_ERROR;
  NQ_RETURN_IF_FAILED(stream->Seek(total - kOffsetBoxSize));
  uint32_t size = 0, type = 0, version_flags = 0, mfra_size = 0;
  NQ_RETURN_IF_FAILED(stream->ReadU32(&size));
  NQ_RETURN_IF_FAILED(stream->ReadU32(&type));
  NQ_RETURN_IF_FAILED(stream->ReadU32(&version_flags));
  NQ_RETURN_IF_FAILED(stream->ReadU32(&mfra_size));
  if (size != kOffsetBoxSize || type != FourCC("mfro")) return MP4_ERROR;
  // The "mfra" holds the "mfro" and at least its own header.
  if (mfra_size < kOffsetBoxSize + 8 || mfra_size > total) return MP4_ERROR;
  uint64_t at = total - mfra_size;
  NQ_RETURN_IF_FAILED(stream->Seek(at));
  uint32_t outer_size = 0, outer_type = 0;
  NQ_RETURN_IF_FAILED(stream->ReadU32(&outer_size));
  NQ_RETURN_IF_FAILED(stream->ReadU32(&outer_type));
  // The size must be stored alike at both ends, so a chance match in the last 16 bytes is not
  // enough. An "mfra" with a 64-bit size field does not match.
  if (outer_type != FourCC("mfra") || outer_size != mfra_size) return MP4_ERROR;
  *start = at;
  *end = total;
  return MP4_OK;
}

Mp4Status ReadTrackRandomAccessHeader(NQfileStream* stream, uint64_t payload, uint64_t end,
                                      TrackRandomAccessHeader* header) {
  if (end < payload || end - payload < 16) return MP4_ERROR;
  NQ_RETURN_IF_FAILED(stream->Seek(payload));
  uint32_t version_flags = 0, lengths = 0;
  NQ_RETURN_IF_FAILED(stream->ReadU32(&version_flags));
  NQ_RETURN_IF_FAILED(stream->ReadU32(&header->track_id));
  NQ_RETURN_IF_FAILED(stream->ReadU32(&lengths));
  NQ_RETURN_IF_FAILED(stream->ReadU32(&header->entry_count));
  header->wide = (version_flags >> 24) == 1;
  // Each two-bit field stores a width less one. `lengths` 0x1B (01 10 11) gives 2, 3 and 4 bytes,
  // so an entry with 32-bit times takes 8 + 9 = 17.
  header->traf_bytes = ((lengths >> 4) & 3u) + 1;
  header->trun_bytes = ((lengths >> 2) & 3u) + 1;
  header->sample_bytes = (lengths & 3u) + 1;
  header->entry_size = (header->wide ? 16 : 8) + header->traf_bytes + header->trun_bytes + header->sample_bytes;
  header->entries_position = payload + 16;
  // Multiplied in 64 bits, so a large count cannot wrap. Passing this means that each entry below
  // entry_count lies inside the box.
  if (uint64_t{header->entry_count} * header->entry_size > end - header->entries_position) return MP4_ERROR;
  return MP4_OK;
}

Mp4Status ReadTrackRandomAccessEntry(NQfileStream* stream, const TrackRandomAccessHeader& header, uint32_t i,
                                     TrackRandomAccessEntry* entry) {
  if (i >= header.entry_count) return MP4_ERROR;
  // Entries have one fixed size, so the place is computed: with 17 bytes each, entry 3 starts 51
  // bytes in.
  NQ_RETURN_IF_FAILED(stream->Seek(header.entries_position + uint64_t{header.entry_size} * i));
  if (header.wide) {
    NQ_RETURN_IF_FAILED(stream->ReadU64(&entry->time));
    NQ_RETURN_IF_FAILED(stream->ReadU64(&entry->moof_offset));
  } else {
    uint32_t t = 0, o = 0;
    NQ_RETURN_IF_FAILED(stream->ReadU32(&t));
    NQ_RETURN_IF_FAILED(stream->ReadU32(&o));
    entry->time = t;
    entry->moof_offset = o;
  }
  NQ_RETURN_IF_FAILED(ReadNumber(stream, header.traf_bytes, &entry->traf_number));
  NQ_RETURN_IF_FAILED(ReadNumber(stream, header.trun_bytes, &entry->trun_number));
  return ReadNumber(stream, header.sample_bytes, &entry->sample_number);
}
