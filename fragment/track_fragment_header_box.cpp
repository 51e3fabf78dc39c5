/*
 * Parses "tfhd" and "tfdt" from a bounded copy of their payload. Both read version and flags
 * first, since these decide which fields follow and how wide they are, and both turn running out
 * of copied bytes into MP4_ERROR.
 */
#include "fragment/track_fragment_header_box.h"

#include "fragment/small_box_payload.h"

namespace {

// A field the box cannot hold is damage, whatever the data after it holds.
Mp4Status Damage(Mp4Status status) { return status == MP4_END_OF_FILE ? MP4_ERROR : status; }

}  // namespace

TrackFragmentHeaderBox::TrackFragmentHeaderBox() : FullBox("mp4TrackFragmentHeaderBox") {}

Mp4Status TrackFragmentHeaderBox::Read(uint64_t limit) {
  SmallBoxPayload payload;
  // A failed copy keeps its own status and does not go through Damage.
  NQ_RETURN_IF_FAILED(payload.Read(*this, limit));
  nq::ByteReader r = payload.Reader();
  NQ_RETURN_IF_FAILED(Damage(ReadVersionAndFlags(r, &version_, &flags_)));
  header_size_ += 4;
  NQ_RETURN_IF_FAILED(Damage(r.U32(&track_id)));
  // The optional fields are packed in this order with no gaps, so the tests must keep it. Flags
  // 0x000009 take 20 bytes: 4, track_id 4, base offset 8, duration 4. An absent field keeps its 0.
  if (Has(kBaseDataOffset)) NQ_RETURN_IF_FAILED(Damage(r.U64(&base_data_offset)));
  if (Has(kDescriptionIndex)) NQ_RETURN_IF_FAILED(Damage(r.U32(&description_index)));
  if (Has(kDefaultDuration)) NQ_RETURN_IF_FAILED(Damage(r.U32(&default_duration)));
  if (Has(kDefaultSize)) NQ_RETURN_IF_FAILED(Damage(r.U32(&default_size)));
  if (Has(kDefaultFlags)) NQ_RETURN_IF_FAILED(Damage(r.U32(&default_flags)));
  return Skip();
}

TrackFragmentDecodeTimeBox::TrackFragmentDecodeTimeBox() : FullBox("mp4TrackFragmentDecodeTimeBox") {}

Mp4Status TrackFragmentDecodeTimeBox::Read(uint64_t limit) {
  SmallBoxPayload payload;
  NQ_RETURN_IF_FAILED(payload.Read(*this, limit));
  nq::ByteReader r = payload.Reader();
  NQ_RETURN_IF_FAILED(Damage(ReadVersionAndFlags(r, &version_, &flags_)));
  header_size_ += 4;
  if (version_ == 1) {
    NQ_RETURN_IF_FAILED(Damage(r.U64(&base_decode_time)));
  } else {
    uint32_t narrow = 0;
    NQ_RETURN_IF_FAILED(Damage(r.U32(&narrow)));
    base_decode_time = narrow;
  }
  return Skip();
}
