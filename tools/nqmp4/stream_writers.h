// The framings extract writes around the samples of today's codecs, so that a player or ffmpeg
// reads the stream on its own: IVF (VP8, VP9, AV1), Ogg Opus, native FLAC and the AMR storage
// format. No function here calls the library; all take untrusted bytes.
#ifndef NQMP4_TOOL_STREAM_WRITERS_H
#define NQMP4_TOOL_STREAM_WRITERS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nqmp4tool {

// IVF: a 32-byte file header, then per frame a 12-byte header (size, timestamp) and the frame.
// `fourcc` is "VP80", "VP90" or "AV01"; timestamps count in 1/timescale.
std::vector<uint8_t> IvfFileHeader(const char* fourcc, uint16_t width, uint16_t height, uint32_t timescale,
                                   uint32_t frame_count);
std::vector<uint8_t> IvfFrameHeader(uint32_t frame_size, uint64_t timestamp);

// An AV1 sample (a temporal unit without its temporal delimiter, as ISO media files store it)
// for a low-overhead OBU stream: a temporal delimiter OBU first.
constexpr uint8_t kAv1TemporalDelimiter[2] = {0x12, 0x00};

// Ogg Opus (RFC 7845) from the "dOps" payload: the identification and comment headers, then
// one page per packet. Granule positions count 48 kHz samples from the first decoded one.
class OggOpusWriter {
 public:
  // False with a reason when the "dOps" payload is too short for its mapping table.
  bool Begin(const uint8_t* dops, size_t size, std::vector<uint8_t>* out, std::string* error);
  // One packet lasting `duration_48k` samples; `last` ends the stream.
  void Packet(const uint8_t* data, size_t size, uint64_t duration_48k, bool last, std::vector<uint8_t>* out);

 private:
  void Page(const uint8_t* data, size_t size, uint8_t flags, uint64_t granule, std::vector<uint8_t>* out);
  uint32_t serial_ = 0x6e716d34;  // any fixed number: one logical stream
  uint32_t sequence_ = 0;
  uint64_t granule_ = 0;
};

// A native FLAC stream's header: "fLaC" and the metadata blocks of the "dfLa" payload (after its
// version and flags), the last one marked last. False when the blocks run past the payload.
bool FlacStreamHeader(const uint8_t* blocks, size_t size, std::vector<uint8_t>* out, std::string* error);

// The ".amr" storage format's magic: narrow band or wide band.
const char* AmrMagic(bool wide_band);

}  // namespace nqmp4tool

#endif  // NQMP4_TOOL_STREAM_WRITERS_H
