/*
 * Reads the two track fragment headers from the box's stream, common FullBox part first; each Read
 * then moves past whatever the box still holds.
 */
#include "fragment/track_fragment_header_box.h"

TrackFragmentHeaderBox::TrackFragmentHeaderBox() : FullBox("mp4TrackFragmentHeaderBox") {}

Mp4Status TrackFragmentHeaderBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&track_id));
  // The optional fields follow in this fixed order without gaps, so the tests must not be
  // reordered. An absent field keeps its zero, which Has tells apart from a stored zero.
  if (Has(kBaseDataOffset)) NQ_RETURN_IF_FAILED(stream_->ReadU64(&base_data_offset));
  if (Has(kDescriptionIndex)) NQ_RETURN_IF_FAILED(stream_->ReadU32(&description_index));
  if (Has(kDefaultDuration)) NQ_RETURN_IF_FAILED(stream_->ReadU32(&default_duration));
  if (Has(kDefaultSize)) NQ_RETURN_IF_FAILED(stream_->ReadU32(&default_size));
  if (Has(kDefaultFlags)) NQ_RETURN_IF_FAILED(stream_->ReadU32(&default_flags));
  return Skip();
}

TrackFragmentDecodeTimeBox::TrackFragmentDecodeTimeBox() : FullBox("mp4TrackFragmentDecodeTimeBox") {}

Mp4Status TrackFragmentDecodeTimeBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  NQ_RETURN_IF_FAILED(ReadVersionedField(&base_decode_time));
  return Skip();
}
