/*
 * Reads a run's header and notes where its entries start, leaving the entries unread. The static
 * helpers work from the flags alone, so an index can read entries later without keeping the box.
 */
#include "fragment/track_fragment_run_box.h"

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

Mp4Status TrackFragmentRunBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&sample_count));
  if (Has(kDataOffset)) NQ_RETURN_IF_FAILED(stream_->ReadS32(&data_offset));
  if (Has(kFirstSampleFlags)) NQ_RETURN_IF_FAILED(stream_->ReadU32(&first_sample_flags));
  entries_position = stream_->Tell();
  // The entries must lie inside the box (and inside the data): a count
  // beyond them is damage, not a promise to be read later.
  uint64_t room = BytesLeft();
  uint32_t entry_size = EntrySize(flags_);
  // Dividing keeps the test from overflowing: 20 bytes left with 8-byte entries allow 2, so a
  // count of 3 fails. With no per-sample fields the count has no such limit.
  if (entry_size != 0 && sample_count > room / entry_size) return MP4_ERROR;
  return Skip();
}
