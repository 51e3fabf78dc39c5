// The Common Encryption facts of a track's samples: for sample i its key
// ID, IV, pattern and map of clear and protected bytes, from the sample
// entry's "tenc", the "seig" sample groups and the auxiliary information
// ("senc", PIFF's sample encryption box, or "saiz"/"saio" alone) of the
// "stbl" for the samples of the "moov" and of each "traf" for fragment
// samples.
//
// Nothing is held per sample: the boxes' places are found once per
// container (the "stbl" once, a "traf" when the asked sample lies in a
// different one) and their entries read from the file through a private
// stream. Cursor invariant: while `aux_.valid`, entry `aux_.sample` of the
// container `aux_.container` starts at file position `aux_.position`
// (`aux_.chunk` is that sample's chunk for per-chunk offsets); likewise
// `group_` stands at the "sbgp" entry holding sample `group_.first` on. An
// in-order pass therefore reads each auxiliary entry once; any other order
// re-walks from the start of the container (or of the chunk).
#ifndef NQMP4CORE_TRACK_SAMPLE_CRYPTO_H
#define NQMP4CORE_TRACK_SAMPLE_CRYPTO_H

#include <cstdint>

#include "api/nqmp4core_types.h"
#include "entry/codec_configuration.h"

class NQfileStream;
class TrackBox;
class SampleTableBox;
class TrackFragments;

namespace nq {

class TrackReader;

// What get_sample_crypto answers, before the C structure. `subsamples`
// points into the reader and stays valid until its next Get.
struct SampleCryptoFacts {
  bool encrypted;
  uint8_t kid[16];
  uint8_t iv_size;
  uint8_t iv[16];
  uint8_t crypt_byte_block, skip_byte_block;
  uint32_t subsample_count;
  const uint32_t* subsamples;  // pairs: clear bytes, protected bytes
};

// Where one container's encryption boxes lie. Positions are the first entry
// of each table; 0 counts mean the box is absent.
struct EncryptionBoxes {
  bool senc = false;
  uint32_t senc_flags = 0;    // bit 1: entries hold subsample maps; bit 0 (PIFF): the override below
  uint32_t senc_count = 0;
  uint64_t senc_entries = 0, senc_end = 0;
  bool override_fields = false;  // PIFF: algorithm, IV size and key ID for the box's samples
  uint32_t override_algorithm = 0;
  uint8_t override_iv_size = 0;
  uint8_t override_kid[16] = {};

  bool saiz = false;
  uint8_t saiz_default = 0;
  uint32_t saiz_count = 0;
  uint64_t saiz_entries = 0, saiz_end = 0;
  bool saio = false;
  uint8_t saio_version = 0;
  uint32_t saio_count = 0;
  uint64_t saio_entries = 0, saio_end = 0;

  bool sbgp = false;  // of grouping type "seig"
  uint32_t sbgp_count = 0;
  uint64_t sbgp_entries = 0, sbgp_end = 0;
  bool sgpd = false;  // of grouping type "seig"
  uint8_t sgpd_version = 0;
  uint32_t sgpd_default_length = 0, sgpd_count = 0;
  uint64_t sgpd_entries = 0, sgpd_end = 0;

  // A box whose header could not be read: its samples get this status.
  Mp4Status status = MP4_OK;
};

// What a "seig" group description says.
struct SeigFacts {
  uint8_t is_protected = 0, iv_size = 0;
  uint8_t kid[16] = {};
  uint8_t crypt_byte_block = 0, skip_byte_block = 0;
  uint8_t constant_iv_size = 0;
  uint8_t constant_iv[16] = {};
};

class SampleCrypto {
 public:
  // A sample's subsample map is refused beyond this many pairs.
  static constexpr uint32_t kMaxSubsamples = 65536;

  // None is owned; all outlive the reader. `table` and `fragments` may be
  // nullptr.
  SampleCrypto(TrackReader* reader, TrackBox* track, SampleTableBox* table, TrackFragments* fragments,
               NQfileStream* stream);
  ~SampleCrypto();
  SampleCrypto(const SampleCrypto&) = delete;
  SampleCrypto& operator=(const SampleCrypto&) = delete;

  // The protection of sample entry `description` (from 1): `fields` with
  // present false for an entry that is not protected. MP4_ERROR for an
  // entry that does not exist.
  [[nodiscard]] Mp4Status Protection(uint32_t description, ProtectionFields* fields);

  // The facts of sample `index` (from 0, "moov" samples first). MP4_ERROR
  // for an index past the samples or values the format does not allow (an
  // IV size other than 0, 8 or 16, a subsample map past the sample);
  // MP4_END_OF_FILE when an entry lies past its box or the data.
  [[nodiscard]] Mp4Status Get(uint32_t index, SampleCryptoFacts* out);

  // Auxiliary entries read so far (each entry parsed or passed over counts
  // once), for tests.
  uint64_t EntriesRead() const { return entries_read_; }

 private:
  struct Container {
    uint64_t id;  // 0: the "moov" tables; else the traf's payload start
    const EncryptionBoxes* boxes;
    uint64_t base;   // what the offsets of a traf's "saio" count from
    uint32_t local;  // the sample's number in the container
  };
  [[nodiscard]] Mp4Status Open();
  [[nodiscard]] Mp4Status ScanContainer(uint64_t begin, uint64_t end, EncryptionBoxes* out);
  [[nodiscard]] Mp4Status GroupOf(const Container& c, uint32_t* group);
  [[nodiscard]] Mp4Status ReadSeig(const EncryptionBoxes& boxes, uint64_t id, uint32_t entry, SeigFacts* out);
  // Where the auxiliary entry of the sample lies and how many bytes it may
  // take (`limit`); *found false when the container holds no such entry.
  [[nodiscard]] Mp4Status Locate(const Container& c, uint32_t index, uint32_t chunk, uint64_t* position,
                                 uint64_t* limit, bool* found);
  [[nodiscard]] Mp4Status SaizSize(const EncryptionBoxes& boxes, uint32_t k, uint8_t* size);
  [[nodiscard]] Mp4Status SaioOffset(const Container& c, uint32_t entry, uint64_t* position);
  // Walks "senc" entries from the cursor (or the start) to entry `k`.
  [[nodiscard]] Mp4Status SencEntry(const Container& c, uint32_t k, uint8_t iv_size, uint64_t* position);
  [[nodiscard]] Mp4Status ReadEntry(uint64_t position, uint64_t limit, uint8_t iv_size, bool subsamples,
                                    uint32_t sample_size, SampleCryptoFacts* out, uint64_t* end);
  [[nodiscard]] Mp4Status Reserve(uint32_t pairs);

  TrackReader* reader_;
  TrackBox* track_;
  SampleTableBox* table_;
  TrackFragments* fragments_;
  NQfileStream* file_;
  NQfileStream* stream_ = nullptr;  // private clone

  bool moov_scanned_ = false;
  EncryptionBoxes moov_boxes_;
  uint64_t traf_id_ = 0;  // the traf whose boxes traf_boxes_ holds (0: none)
  EncryptionBoxes traf_boxes_;

  // The protection of one sample entry, the last asked for.
  uint32_t description_ = 0;
  Mp4Status description_status_ = MP4_OK;
  ProtectionFields protection_;

  // The last group description read.
  struct {
    bool valid;
    uint64_t id;
    uint32_t entry;
    SeigFacts facts;
  } seig_{false, 0, 0, {}};
  struct {
    bool valid;
    uint64_t container;
    uint32_t entry;  // the "sbgp" entry
    uint32_t first;  // the first sample it covers
  } group_{false, 0, 0, 0};
  struct {
    bool valid;
    uint64_t container;
    uint32_t sample;
    uint32_t chunk;
    uint64_t position;
  } aux_{false, 0, 0, 0, 0};

  uint32_t* pairs_ = nullptr;  // NQMalloc, pair_capacity_ pairs
  uint32_t pair_capacity_ = 0;
  uint64_t entries_read_ = 0;
};

}  // namespace nq

#endif
