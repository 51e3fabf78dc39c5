/*
 * Reads a "sidx" straight from the stream in two steps. ReadSegmentIndexHeader checks the sizes
 * against the box and records where the references begin; ReadSegmentReference then seeks to any
 * one of them by number. The header must have been read with MP4_OK first, since its fields are
 * filled in before the last check.
 */
#include "fragment/segment_index_box.h"

#include "platform/nq_file_stream.h"
#include "platform/nq_status.h"

namespace {
constexpr uint64_t kReferenceSize = 12;
}

Mp4Status ReadSegmentIndexHeader(NQfileStream* stream, uint64_t payload, uint64_t end, SegmentIndexHeader* header) {
  if (end < payload) return MP4_ERROR;
  NQ_RETURN_IF_FAILED(stream->Seek(payload));
  uint32_t version_flags = 0;
  if (end - payload < 4) return MP4_ERROR;
  NQ_RETURN_IF_FAILED(stream->ReadU32(&version_flags));
  bool wide = (version_flags >> 24) != 0;
  // 20 bytes, or 28 when a version other than 0 makes the time and offset 64 bits wide.
  uint64_t fixed = 8 + (wide ? 16 : 8) + 4;
  if (end - payload - 4 < fixed) return MP4_ERROR;
  NQ_RETURN_IF_FAILED(stream->ReadU32(&header->reference_id));
  NQ_RETURN_IF_FAILED(stream->ReadU32(&header->timescale));
  if (wide) {
    NQ_RETURN_IF_FAILED(stream->ReadU64(&header->earliest_time));
    NQ_RETURN_IF_FAILED(stream->ReadU64(&header->first_offset));
  } else {
    uint32_t t = 0, o = 0;
    NQ_RETURN_IF_FAILED(stream->ReadU32(&t));
    NQ_RETURN_IF_FAILED(stream->ReadU32(&o));
    header->earliest_time = t;
    header->first_offset = o;
  }
  uint32_t reserved_count = 0;
  NQ_RETURN_IF_FAILED(stream->ReadU32(&reserved_count));
  // Only the low 16 bits are the count: 0x00010003 gives 3.
  header->reference_count = reserved_count & 0xFFFFu;
  header->references_position = payload + 4 + fixed;
  header->box_end = end;
  // The check on `fixed` keeps references_position at or below `end`, so the subtraction cannot
  // wrap. With 30 bytes left, 2 references fit and 3, needing 36, fail.
  if (uint64_t{header->reference_count} * kReferenceSize > end - header->references_position) return MP4_ERROR;
  return MP4_OK;
}

Mp4Status ReadSegmentReference(NQfileStream* stream, const SegmentIndexHeader& header, uint32_t i,
                               SegmentReference* reference) {
  if (i >= header.reference_count) return MP4_ERROR;
  NQ_RETURN_IF_FAILED(stream->Seek(header.references_position + kReferenceSize * i));
  uint32_t type_size = 0, duration = 0, sap = 0;
  NQ_RETURN_IF_FAILED(stream->ReadU32(&type_size));
  NQ_RETURN_IF_FAILED(stream->ReadU32(&duration));
  NQ_RETURN_IF_FAILED(stream->ReadU32(&sap));
  // The top bit is a flag and the other 31 are the size: 0x80000064 is an index of 100 bytes.
  reference->is_index = (type_size >> 31) != 0;
  reference->size = type_size & 0x7FFFFFFFu;
  reference->duration = duration;
  reference->starts_with_sap = (sap >> 31) != 0;
  return MP4_OK;
}
