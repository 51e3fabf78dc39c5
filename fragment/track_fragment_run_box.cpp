#include "fragment/track_fragment_run_box.h"

#include "fragment/small_box_payload.h"

TrackFragmentRunBox::TrackFragmentRunBox() : FullBox("mp4TrackFragmentRunBox") {}

uint32_t TrackFragmentRunBox::EntrySize(uint32_t run_flags) {
  uint32_t n = 0;
  // Four bytes for each field present: flags 0x300 (duration and size) give 8, and flags without
  // these bits give 0.
  for (uint32_t flag : {kDuration, kSize, kFlags, kCompositionOffset}) {
    if ((run_flags & flag) != 0) n += 4;
  }
  return n;
}

Mp4Status TrackFragmentRunBox::ReadEntry(NQfileStream* stream, uint32_t run_flags, TrackRunEntry* entry) {
  if ((run_flags & kDuration) != 0) NQ_RETURN_IF_FAILED(stream->ReadU32(&entry->duration));
  if ((run_flags & kSize) != 0) NQ_RETURN_IF_FAILED(stream->ReadU32(&entry->size));
  if ((run_flags & kFlags) != 0) NQ_RETURN_IF_FAILED(stream->ReadU32(&entry->flags));
  if ((run_flags & kCompositionOffset) != 0) NQ_RETURN_IF_FAILED(stream->ReadU32(&entry->composition_offset));
  return MP4_OK;
}

Mp4Status TrackFragmentRunBox::Read(uint64_t limit) {
  SmallBoxPayload payload;
  NQ_RETURN_IF_FAILED(payload.Read(*this, limit));
  nq::ByteReader r = payload.Reader();
  bool fits = ReadVersionAndFlags(r, &version_, &flags_) == MP4_OK && r.U32(&sample_count) == MP4_OK;
  if (fits && Has(kDataOffset)) {
    uint32_t offset = 0;
    fits = r.U32(&offset) == MP4_OK;
    data_offset = static_cast<int32_t>(offset);
  }
  if (fits && Has(kFirstSampleFlags)) fits = r.U32(&first_sample_flags) == MP4_OK;
  if (!fits) return MP4_ERROR;
  header_size_ += 4;
  header_read_ = true;
  entries_position = payload.Position() + r.Pos();
  // The entries must lie inside the box (and inside the box that holds it):
  // a count beyond them is damage, not a promise to be read later. The
  // bound is the boxes', not the data's, so that the answer does not depend
  // on how much of a growing file was there.
  uint64_t end = limit;
  if (size_ != 0 && !EndWraps() && start_position_ + size_ < end) end = start_position_ + size_;
  uint64_t room = end > entries_position ? end - entries_position : 0;
  uint32_t entry_size = EntrySize(flags_);
  if (entry_size != 0 && sample_count > room / entry_size) return MP4_ERROR;
  return Skip();
}
