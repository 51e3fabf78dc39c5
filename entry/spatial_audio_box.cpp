#include "entry/spatial_audio_box.h"

#include "entry/config_reader.h"

namespace nq {

Mp4Status SpatialAudioBox::Parse(const uint8_t* payload, size_t size) {
  order_ = channels_ = 0;
  ByteReader r(payload, size);
  uint8_t version = 0, type = 0, ordering = 0, normalization = 0;
  uint32_t order = 0, channels = 0;
  NQ_RETURN_IF_FAILED(r.U8(&version));
  if (version != 0) return MP4_OK;
  NQ_RETURN_IF_FAILED(r.U8(&type));
  NQ_RETURN_IF_FAILED(r.U32(&order));
  NQ_RETURN_IF_FAILED(r.U8(&ordering));
  NQ_RETURN_IF_FAILED(r.U8(&normalization));
  NQ_RETURN_IF_FAILED(r.U32(&channels));
  // A count the channel map cannot hold is a damaged box, not a large one.
  if (channels > r.Left() / 4) return MP4_END_OF_FILE;
  order_ = order;
  channels_ = channels;
  return MP4_OK;
}

}  // namespace nq
