/*
 * Works out how one sample is encrypted: its kid, IV, pattern and the clear and protected byte
 * counts of its subsamples. Get drives it: it takes the sample entry's defaults, lets a sample
 * group and then override fields replace them, and finds the sample's own entry through Locate or,
 * failing that, SencEntry. ScanContainer records where the encryption boxes of the "moov" or of
 * one fragment lie; their entries are read when a sample needs them. The cursors group_ and aux_
 * remember where the last question ended, so samples asked in order continue there.
 */
#include "track/sample_crypto.h"

#include <cstring>

#include "box/four_cc.h"
#include "entry/protection_scheme_info_box.h"
#include "entry/sample_description_box.h"
#include "entry/sample_entry.h"
#include "fragment/track_fragments.h"
#include "movie/track_box.h"
#include "platform/nq_file_stream.h"
#include "platform/nq_memory.h"
#include "sample/sample_table_box.h"
#include "track/track_reader.h"

namespace nq {

namespace {

// A sample's chunk is looked for this far back when offsets are per chunk.
constexpr uint32_t kMaxChunkWalk = 1u << 20;

bool KnownAuxType(uint32_t type) {
  return type == FourCC("cenc") || type == FourCC("cbcs") || type == FourCC("cens") || type == FourCC("cbc1") ||
         type == FourCC("piff");
}

// `n` bytes of fields fit between `at` and `end`.
bool Fits(uint64_t at, uint64_t end, uint64_t n) { return at <= end && n <= end - at; }

}  // namespace

SampleCrypto::SampleCrypto(TrackReader* reader, TrackBox* track, SampleTableBox* table, TrackFragments* fragments,
                           NQfileStream* stream)
    : reader_(reader), track_(track), table_(table), fragments_(fragments), file_(stream) {}

SampleCrypto::~SampleCrypto() {
  NQFree(pairs_);
  if (stream_ != nullptr) stream_->Release();
}

Mp4Status SampleCrypto::Open() {
  if (stream_ != nullptr) return MP4_OK;
  if (file_ == nullptr) return MP4_ERROR;
  stream_ = file_->Clone();
  return stream_ != nullptr ? MP4_OK : MP4_ERROR;
}

Mp4Status SampleCrypto::Protection(uint32_t description, ProtectionFields* fields) {
  // The last description asked for is kept, so samples sharing it cost no second read. Numbers
  // start at 1: 0 matches nothing, and description 1 is GetEntry(0).
  if (description != 0 && description == description_) {
    *fields = protection_;
    return description_status_;
  }
  SampleDescriptionBox* stsd = table_ != nullptr ? table_->GetSampleDescriptions() : nullptr;
  if (stsd == nullptr || description == 0 || description > stsd->GetEntryCount()) return MP4_ERROR;
  ProtectionFields found;
  Mp4Status status = MP4_OK;
  SampleEntry* entry = stsd->GetEntry(description - 1);
  if (entry != nullptr) {
    CodecConfiguration config;
    // The configuration box's own status says nothing of "sinf", which is
    // read first; an entry that cannot be read at all leaves it absent.
    (void)ReadCodecConfiguration(entry, &config);
    found = config.protection;
  }
  description_ = description;
  description_status_ = status;
  protection_ = found;
  *fields = found;
  return status;
}

// Walks the boxes directly inside [begin, end) and notes where their entries lie. The return value
// reports failing stream calls; a box that is cut short goes into out->status instead, which Get
// checks before it uses the container.
Mp4Status SampleCrypto::ScanContainer(uint64_t begin, uint64_t end, EncryptionBoxes* out) {
  NQ_RETURN_IF_FAILED(Open());
  NQfileStream* s = stream_;
  uint64_t at = begin;
  while (at < end && end - at >= 8) {
    NQ_RETURN_IF_FAILED(s->Seek(at));
    uint32_t size32 = 0, type = 0;
    NQ_RETURN_IF_FAILED(s->ReadU32(&size32));
    NQ_RETURN_IF_FAILED(s->ReadU32(&type));
    uint64_t size = size32, header = 8;
    // A size of 1 means a 64-bit size follows, making the header 16 bytes; a size of 0 means the
    // box runs to the container's end.
    if (size32 == 1) {
      if (end - at < 16) break;
      NQ_RETURN_IF_FAILED(s->ReadU64(&size));
      header = 16;
    } else if (size32 == 0) {
      size = end - at;
    }
    // A box past its container: what it and the boxes after it say is lost.
    if (size < header || size > end - at) {
      out->status = MP4_END_OF_FILE;
      break;
    }
    // The size is now at least the header's and at most the bytes left, so box_end lies past at,
    // which keeps the loop moving, and never past end.
    const uint64_t box_end = at + size;
    uint64_t p = at + header;
    bool piff_senc = false;
    if (type == FourCC("uuid")) {
      uint8_t uuid[16];
      if (!Fits(p, box_end, 16)) {
        at = box_end;
        continue;
      }
      NQ_RETURN_IF_FAILED(s->ReadBytes(16, uuid));
      p += 16;
      piff_senc = std::memcmp(uuid, kPiffSampleEncryptionUuid, 16) == 0;
      if (!piff_senc) {
        at = box_end;
        continue;
      }
    }
    // Every box below starts with version and flags.
    uint32_t version_flags = 0;
    const bool wanted = piff_senc || type == FourCC("senc") || type == FourCC("saiz") || type == FourCC("saio") ||
                        type == FourCC("sbgp") || type == FourCC("sgpd");
    if (!wanted) {
      at = box_end;
      continue;
    }
    Mp4Status fields = MP4_END_OF_FILE;  // until the header fields are read whole
    if (Fits(p, box_end, 4)) {
      NQ_RETURN_IF_FAILED(s->ReadU32(&version_flags));
      p += 4;
      const uint8_t version = static_cast<uint8_t>(version_flags >> 24);
      const uint32_t flags = version_flags & 0xFFFFFF;
      if (piff_senc || type == FourCC("senc")) {
        // The first box found is the one used; a later one is passed over and counts as well
        // formed.
        if (!out->senc) {
          // Filled in a copy, so a box that breaks off within its fields leaves nothing half set
          // in out.
          EncryptionBoxes b = *out;
          b.senc_flags = flags;
          bool ok = true;
          // Flag 1 puts 20 bytes before the count: 3 of algorithm, 1 of IV size and 16 of kid.
          if (piff_senc && (flags & 1) != 0) {
            ok = Fits(p, box_end, 20);
            if (ok) {
              NQ_RETURN_IF_FAILED(s->ReadU24(&b.override_algorithm));
              NQ_RETURN_IF_FAILED(s->ReadU8(&b.override_iv_size));
              NQ_RETURN_IF_FAILED(s->ReadBytes(16, b.override_kid));
              b.override_fields = true;
              p += 20;
            }
          }
          if (ok && Fits(p, box_end, 4)) {
            NQ_RETURN_IF_FAILED(s->ReadU32(&b.senc_count));
            b.senc = true;
            b.senc_entries = p + 4;
            b.senc_end = box_end;
            *out = b;
            fields = MP4_OK;
          }
        } else {
          fields = MP4_OK;
        }
      } else if (type == FourCC("saiz") || type == FourCC("saio")) {
        uint32_t aux_type = 0;
        bool ok = true;
        // Flag 1 adds a 4-byte type and 4 more bytes, which are skipped. Without the flag aux_type
        // stays 0 and is taken as ours.
        if ((flags & 1) != 0) {
          ok = Fits(p, box_end, 8);
          if (ok) {
            NQ_RETURN_IF_FAILED(s->ReadU32(&aux_type));
            NQ_RETURN_IF_FAILED(s->Skip(4));
            p += 8;
          }
        }
        // Auxiliary information of another kind is not ours.
        const bool ours = aux_type == 0 || KnownAuxType(aux_type);
        if (ok && type == FourCC("saiz") && Fits(p, box_end, 5)) {
          // Set before the kind is looked at: a whole box of another kind is no error.
          fields = MP4_OK;
          if (ours && !out->saiz) {
            NQ_RETURN_IF_FAILED(s->ReadU8(&out->saiz_default));
            NQ_RETURN_IF_FAILED(s->ReadU32(&out->saiz_count));
            out->saiz = true;
            out->saiz_entries = p + 5;
            out->saiz_end = box_end;
          }
        } else if (ok && type == FourCC("saio") && Fits(p, box_end, 4)) {
          fields = MP4_OK;
          if (ours && !out->saio) {
            NQ_RETURN_IF_FAILED(s->ReadU32(&out->saio_count));
            out->saio = true;
            out->saio_version = version;
            out->saio_entries = p + 4;
            out->saio_end = box_end;
          }
        }
      } else if (Fits(p, box_end, 4)) {  // sbgp, sgpd
        uint32_t grouping = 0;
        NQ_RETURN_IF_FAILED(s->ReadU32(&grouping));
        p += 4;
        if (grouping != FourCC("seig")) {
          fields = MP4_OK;
        } else if (type == FourCC("sbgp")) {
          const uint64_t need = version == 1 ? 8 : 4;  // grouping_type_parameter, entry_count
          if (Fits(p, box_end, need)) {
            fields = MP4_OK;
            if (version == 1) NQ_RETURN_IF_FAILED(s->Skip(4));
            uint32_t count = 0;
            NQ_RETURN_IF_FAILED(s->ReadU32(&count));
            if (!out->sbgp) {
              out->sbgp = true;
              out->sbgp_count = count;
              out->sbgp_entries = p + need;
              out->sbgp_end = box_end;
            }
          }
        } else {
          // The count takes 4 bytes, version 1 adds a default length and version 2 a default index
          // as well: 4, 8 or 12 bytes.
          const uint64_t need = 4 + (version >= 1 ? 4 : 0) + (version >= 2 ? 4 : 0);
          if (Fits(p, box_end, need)) {
            fields = MP4_OK;
            uint32_t length = 0, count = 0;
            if (version >= 1) NQ_RETURN_IF_FAILED(s->ReadU32(&length));
            if (version >= 2) NQ_RETURN_IF_FAILED(s->Skip(4));  // default_sample_description_index
            NQ_RETURN_IF_FAILED(s->ReadU32(&count));
            if (!out->sgpd) {
              out->sgpd = true;
              out->sgpd_version = version;
              out->sgpd_default_length = length;
              out->sgpd_count = count;
              out->sgpd_entries = p + need;
              out->sgpd_end = box_end;
            }
          }
        }
      }
    }
    // The first problem is the one kept. The walk still goes on, since the box's size says where
    // the next one starts.
    if (fields != MP4_OK && out->status == MP4_OK) out->status = fields;
    at = box_end;
  }
  return MP4_OK;
}

// Walks the run lengths of "sbgp" from the cursor group_, where first is the number of samples
// before the run at entry. With runs of 10 in group 1 and 5 in group 2, local 12 passes the first
// run and gives 2. Group 0 means the sample is in none.
Mp4Status SampleCrypto::GroupOf(const Container& c, uint32_t* group) {
  *group = 0;
  const EncryptionBoxes& b = *c.boxes;
  if (!b.sbgp) return MP4_OK;
  // The cursor only moves forwards, so another container or a sample before its run starts the
  // walk again.
  if (!group_.valid || group_.container != c.id || group_.first > c.local) {
    group_.valid = true;
    group_.container = c.id;
    group_.entry = 0;
    group_.first = 0;
  }
  while (group_.entry < b.sbgp_count) {
    const uint64_t at = b.sbgp_entries + uint64_t{group_.entry} * 8;
    if (!Fits(at, b.sbgp_end, 8)) {
      group_.valid = false;
      return MP4_END_OF_FILE;
    }
    uint32_t count = 0, index = 0;
    NQ_RETURN_IF_FAILED(stream_->Seek(at));
    NQ_RETURN_IF_FAILED(stream_->ReadU32(&count));
    NQ_RETURN_IF_FAILED(stream_->ReadU32(&index));
    if (c.local - group_.first < count) {
      *group = index;
      return MP4_OK;
    }
    if (count > UINT32_MAX - group_.first) break;
    group_.first += count;
    ++group_.entry;
  }
  return MP4_OK;  // past the entries: no group
}

// Reads one "seig" description, with entry counting from 0. The last one read is kept, and the id
// tells apart equal entry numbers of different containers.
Mp4Status SampleCrypto::ReadSeig(const EncryptionBoxes& b, uint64_t id, uint32_t entry, SeigFacts* out) {
  if (seig_.valid && seig_.id == id && seig_.entry == entry) {
    *out = seig_.facts;
    return MP4_OK;
  }
  if (!b.sgpd || entry >= b.sgpd_count) return MP4_ERROR;
  uint64_t at = b.sgpd_entries;
  uint64_t length = b.sgpd_default_length;
  const bool fixed = b.sgpd_version >= 1 && length != 0;
  if (fixed) {
    at += uint64_t{entry} * length;
  } else {
    // Entries of their own lengths (version 1 with no default), or, in
    // version 0, of the lengths their fields give.
    for (uint32_t j = 0;; ++j) {
      if (b.sgpd_version >= 1) {
        if (!Fits(at, b.sgpd_end, 4)) return MP4_END_OF_FILE;
        uint32_t own = 0;
        NQ_RETURN_IF_FAILED(stream_->Seek(at));
        NQ_RETURN_IF_FAILED(stream_->ReadU32(&own));
        at += 4;
        length = own;
      } else {
        if (!Fits(at, b.sgpd_end, 20)) return MP4_END_OF_FILE;
        uint8_t head[4];
        NQ_RETURN_IF_FAILED(stream_->Seek(at));
        NQ_RETURN_IF_FAILED(stream_->ReadBytes(4, head));
        length = 20;
        // Byte 2 is the protected flag and byte 3 the IV size. Protected with no per-sample IV
        // adds a size byte and the constant IV: with 16 bytes of it the entry is 37 long.
        if (head[2] == 1 && head[3] == 0) {
          if (!Fits(at, b.sgpd_end, 21)) return MP4_END_OF_FILE;
          uint8_t n = 0;
          NQ_RETURN_IF_FAILED(stream_->Seek(at + 20));
          NQ_RETURN_IF_FAILED(stream_->ReadU8(&n));
          length = 21u + n;
        }
      }
      // Leaves before the entry itself is passed over, with at on its first field and length its
      // own.
      if (j == entry) break;
      if (!Fits(at, b.sgpd_end, length)) return MP4_END_OF_FILE;
      at += length;
    }
  }
  if (!Fits(at, b.sgpd_end, length) || length < 20) return MP4_END_OF_FILE;
  // 37 bytes hold the longest form, 21 and a 16-byte constant IV; what a longer entry has beyond
  // that is not read.
  uint8_t bytes[37] = {};
  const uint32_t n = length < sizeof bytes ? static_cast<uint32_t>(length) : static_cast<uint32_t>(sizeof bytes);
  NQ_RETURN_IF_FAILED(stream_->Seek(at));
  NQ_RETURN_IF_FAILED(stream_->ReadBytes(n, bytes));
  SeigFacts f;
  // Two 4-bit numbers share the byte: 0x19 gives 1 and 9.
  f.crypt_byte_block = static_cast<uint8_t>(bytes[1] >> 4);
  f.skip_byte_block = static_cast<uint8_t>(bytes[1] & 0x0F);
  f.is_protected = bytes[2];
  f.iv_size = bytes[3];
  std::memcpy(f.kid, bytes + 4, 16);
  if (f.is_protected == 1 && f.iv_size == 0) {
    if (n < 21) return MP4_END_OF_FILE;
    f.constant_iv_size = bytes[20];
    if (f.constant_iv_size > 16) return MP4_ERROR;
    // The IV's claimed size must fit in the bytes read, or zeros from the array would pass as part
    // of it.
    if (21u + f.constant_iv_size > n) return MP4_END_OF_FILE;
    std::memcpy(f.constant_iv, bytes + 21, f.constant_iv_size);
  }
  seig_.valid = true;
  seig_.id = id;
  seig_.entry = entry;
  seig_.facts = f;
  *out = f;
  return MP4_OK;
}

// A default other than 0 is the size for every sample, and no table is read; otherwise there is
// one byte per sample.
Mp4Status SampleCrypto::SaizSize(const EncryptionBoxes& b, uint32_t k, uint8_t* size) {
  if (b.saiz_default != 0) {
    *size = b.saiz_default;
    return MP4_OK;
  }
  const uint64_t at = b.saiz_entries + k;
  if (!Fits(at, b.saiz_end, 1)) return MP4_END_OF_FILE;
  NQ_RETURN_IF_FAILED(stream_->Seek(at));
  return stream_->ReadU8(size);
}

// Version 0 stores 4-byte offsets, later versions 8-byte ones. The count is checked and then the
// box's end, since a count can claim more entries than the box holds.
Mp4Status SampleCrypto::SaioOffset(const Container& c, uint32_t entry, uint64_t* position) {
  const EncryptionBoxes& b = *c.boxes;
  if (entry >= b.saio_count) return MP4_END_OF_FILE;
  const uint64_t width = b.saio_version == 0 ? 4 : 8;
  const uint64_t at = b.saio_entries + uint64_t{entry} * width;
  if (!Fits(at, b.saio_end, width)) return MP4_END_OF_FILE;
  NQ_RETURN_IF_FAILED(stream_->Seek(at));
  uint64_t offset = 0;
  if (width == 4) {
    uint32_t v = 0;
    NQ_RETURN_IF_FAILED(stream_->ReadU32(&v));
    offset = v;
  } else {
    NQ_RETURN_IF_FAILED(stream_->ReadU64(&offset));
  }
  // In a "traf" the offsets count from the base its data offsets count
  // from; in the "moov" they are file positions.
  if (offset > UINT64_MAX - c.base) return MP4_ERROR;
  *position = c.base + offset;
  return MP4_OK;
}

// Finds entry k of "senc" by passing over those before it, since entries can differ in length.
// With an 8-byte IV and 2 subsamples one takes 8 + 2 + 12 = 22 bytes. For samples asked in order
// the cursor already stands at k and nothing is passed over.
Mp4Status SampleCrypto::SencEntry(const Container& c, uint32_t k, uint8_t iv_size, uint64_t* position) {
  const EncryptionBoxes& b = *c.boxes;
  uint32_t j = 0;
  uint64_t at = b.senc_entries;
  if (aux_.valid && aux_.container == c.id && aux_.sample <= k) {
    j = aux_.sample;
    at = aux_.position;
  }
  // Entries before it are passed over by their lengths. Their IV size is
  // taken as this sample's: a walk over entries of another group's size
  // comes only from an out-of-order question.
  for (; j < k; ++j) {
    if (!Fits(at, b.senc_end, iv_size)) return MP4_END_OF_FILE;
    at += iv_size;
    if ((b.senc_flags & 2) != 0) {
      if (!Fits(at, b.senc_end, 2)) return MP4_END_OF_FILE;
      uint16_t count = 0;
      NQ_RETURN_IF_FAILED(stream_->Seek(at));
      NQ_RETURN_IF_FAILED(stream_->ReadU16(&count));
      at += 2;
      if (!Fits(at, b.senc_end, uint64_t{count} * 6)) return MP4_END_OF_FILE;
      at += uint64_t{count} * 6;
    }
    ++entries_read_;
  }
  *position = at;
  return MP4_OK;
}

Mp4Status SampleCrypto::Locate(const Container& c, uint32_t index, uint32_t chunk, uint64_t* position,
                               uint64_t* limit, bool* found) {
  *found = false;
  const EncryptionBoxes& b = *c.boxes;
  // Both boxes are needed, one for sizes and one for positions. If one is missing that is no
  // error: found stays false and Get turns to "senc".
  if (!b.saiz || !b.saio) return MP4_OK;
  const uint32_t k = c.local;
  if (k >= b.saiz_count) return MP4_END_OF_FILE;
  uint8_t size = 0;
  NQ_RETURN_IF_FAILED(SaizSize(b, k, &size));
  uint64_t at = 0;
  // More than one offset in the "moov" means one per chunk; a single offset covers all samples in
  // sequence.
  const bool per_chunk = c.id == 0 && b.saio_count > 1;
  if (c.id != 0 && b.saio_count != 1) return MP4_ERROR;  // per-run offsets are not read
  // The last Get ended where this sample's entry starts. A new chunk has its own offset, so there
  // the position does not carry over.
  if (aux_.valid && aux_.container == c.id && aux_.sample == k && (!per_chunk || aux_.chunk == chunk)) {
    at = aux_.position;
  } else {
    // From the offset of the container (or of the sample's chunk), past the
    // sizes of the samples before it there.
    uint32_t first = 0;
    if (per_chunk) {
      if (chunk == 0) return MP4_ERROR;
      // Reached only when the chunk differs, as the same chunk was taken above: the sample before
      // was in another one, so this sample is its chunk's first.
      if (aux_.valid && aux_.container == 0 && aux_.sample == k) {
        first = k;  // the chunk changed right here
      } else {
        first = k;
        while (first > 0 && k - first < kMaxChunkWalk) {
          tagBoxSample before{};
          NQ_RETURN_IF_FAILED(reader_->Index().Record(index - (k - first) - 1, &before));
          if (before.chunkNumber != chunk) break;
          --first;
        }
        if (k - first >= kMaxChunkWalk) return MP4_ERROR;
      }
      NQ_RETURN_IF_FAILED(SaioOffset(c, chunk - 1, &at));
    } else {
      NQ_RETURN_IF_FAILED(SaioOffset(c, 0, &at));
    }
    if (b.saiz_default != 0) {
      const uint64_t skipped = uint64_t{k - first} * b.saiz_default;
      if (skipped > UINT64_MAX - at) return MP4_ERROR;
      at += skipped;
    } else {
      for (uint32_t j = first; j < k; ++j) {
        uint8_t n = 0;
        NQ_RETURN_IF_FAILED(SaizSize(b, j, &n));
        if (n > UINT64_MAX - at) return MP4_ERROR;
        at += n;
      }
    }
  }
  *position = at;
  *limit = size;
  *found = true;
  return MP4_OK;
}

// Makes room for that many pairs of clear and protected counts. Old contents are not carried over,
// as ReadEntry fills the array after this call. The new block is obtained before the old is freed,
// so a failure leaves the old one in place; growing ends the life of the pointer an earlier Get
// handed out.
Mp4Status SampleCrypto::Reserve(uint32_t pairs) {
  if (pairs <= pair_capacity_) return MP4_OK;
  if (pairs > kMaxSubsamples) return MP4_ERROR;
  auto* bigger = static_cast<uint32_t*>(NQMalloc(sizeof(uint32_t) * 2 * size_t{pairs}));
  if (bigger == nullptr) return MP4_ERROR;
  NQFree(pairs_);
  pairs_ = bigger;
  pair_capacity_ = pairs;
  return MP4_OK;
}

// Reads one entry: the IV, then, when asked for, a 16-bit count and 6 bytes per subsample. limit
// is the number of bytes the entry may take, and end receives the position after the bytes used,
// from which the "senc" walk goes on.
Mp4Status SampleCrypto::ReadEntry(uint64_t position, uint64_t limit, uint8_t iv_size, bool subsamples,
                                  uint32_t sample_size, SampleCryptoFacts* out, uint64_t* end) {
  ++entries_read_;
  if (limit < iv_size) return MP4_END_OF_FILE;
  NQ_RETURN_IF_FAILED(stream_->Seek(position));
  if (iv_size != 0) NQ_RETURN_IF_FAILED(stream_->ReadBytes(iv_size, out->iv));
  uint64_t used = iv_size;
  out->subsample_count = 0;
  out->subsamples = nullptr;
  if (subsamples) {
    if (limit - used < 2) return MP4_END_OF_FILE;
    uint16_t count = 0;
    NQ_RETURN_IF_FAILED(stream_->ReadU16(&count));
    used += 2;
    // The count is the entry's own claim: the bytes it holds bound it.
    if (uint64_t{count} * 6 > limit - used) return MP4_END_OF_FILE;
    NQ_RETURN_IF_FAILED(Reserve(count));
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
      uint16_t clear = 0;
      uint32_t protected_bytes = 0;
      NQ_RETURN_IF_FAILED(stream_->ReadU16(&clear));
      NQ_RETURN_IF_FAILED(stream_->ReadU32(&protected_bytes));
      pairs_[2 * i] = clear;
      pairs_[2 * i + 1] = protected_bytes;
      total += uint64_t{clear} + protected_bytes;
    }
    used += uint64_t{count} * 6;
    // The subsamples may cover less than the sample but not more; the 64-bit total cannot wrap for
    // a 16-bit count.
    if (total > sample_size) return MP4_ERROR;
    out->subsample_count = count;
    out->subsamples = count != 0 ? pairs_ : nullptr;
  }
  *end = position + used;
  return MP4_OK;
}

// Clears out first, so that MP4_OK with encrypted still false means the sample is not encrypted.
// On failure out can be partly filled. The subsample pointer is good only until a later Get
// overwrites or replaces the array.
Mp4Status SampleCrypto::Get(uint32_t index, SampleCryptoFacts* out) {
  std::memset(out, 0, sizeof *out);
  NQ_RETURN_IF_FAILED(Open());
  (void)reader_->Follow(index < UINT32_MAX ? index + 1 : index);
  if (index >= reader_->Count()) return MP4_ERROR;
  tagBoxSample record{};
  NQ_RETURN_IF_FAILED(reader_->Index().Record(index, &record));
  ProtectionFields p;
  NQ_RETURN_IF_FAILED(Protection(record.descriptionIndex, &p));
  if (!p.present) return MP4_OK;  // a clear sample entry
  NQ_RETURN_IF_FAILED(p.tenc_status);
  if (!p.tenc_found) return MP4_ERROR;  // protected, but without its defaults

  const uint32_t moov = reader_->MoovCount();
  if (table_ != nullptr && !moov_scanned_) {
    moov_scanned_ = true;
    const uint64_t stbl = table_->GetStartPosition();
    if (!table_->EndWraps() && table_->GetSize() >= table_->GetHeaderSize())
      NQ_RETURN_IF_FAILED(ScanContainer(stbl + table_->GetHeaderSize(), stbl + table_->GetSize(), &moov_boxes_));
    // "senc" may sit in the "trak" instead.
    if (!moov_boxes_.senc && track_ != nullptr && !track_->EndWraps() &&
        track_->GetSize() >= track_->GetHeaderSize()) {
      // Scanned apart, as only "senc" and its override fields are taken from the "trak"; other
      // finds and the status recorded with them are dropped.
      EncryptionBoxes trak;
      const uint64_t start = track_->GetStartPosition();
      NQ_RETURN_IF_FAILED(ScanContainer(start + track_->GetHeaderSize(), start + track_->GetSize(), &trak));
      if (trak.senc) {
        moov_boxes_.senc = true;
        moov_boxes_.senc_flags = trak.senc_flags;
        moov_boxes_.senc_count = trak.senc_count;
        moov_boxes_.senc_entries = trak.senc_entries;
        moov_boxes_.senc_end = trak.senc_end;
        moov_boxes_.override_fields = trak.override_fields;
        moov_boxes_.override_algorithm = trak.override_algorithm;
        moov_boxes_.override_iv_size = trak.override_iv_size;
        std::memcpy(moov_boxes_.override_kid, trak.override_kid, 16);
      }
    }
  }
  Container c{0, &moov_boxes_, 0, index};
  if (index >= moov) {
    const TrackFragmentPlace* place = fragments_ != nullptr ? fragments_->PlaceOf(index - moov) : nullptr;
    if (place == nullptr) return MP4_ERROR;
    // A fragment is known by where it begins. The id is 0 while its boxes are read, so a failed
    // scan is not taken for a finished one.
    if (traf_id_ != place->begin) {
      traf_boxes_ = EncryptionBoxes{};
      traf_id_ = 0;
      NQ_RETURN_IF_FAILED(ScanContainer(place->begin, place->end, &traf_boxes_));
      traf_id_ = place->begin;
    }
    // With 100 samples in the "moov" and a place whose first_sample is 40, index 145 is local 5.
    c = Container{place->begin, &traf_boxes_, place->base, index - moov - place->first_sample};
  }
  NQ_RETURN_IF_FAILED(c.boxes->status);

  uint8_t is_protected = p.is_protected, iv_size = p.iv_size;
  uint8_t constant_iv_size = p.constant_iv_size;
  const uint8_t* constant_iv = p.constant_iv;
  const uint8_t* kid = p.kid;
  out->crypt_byte_block = p.crypt_byte_block;
  out->skip_byte_block = p.skip_byte_block;
  if (p.constant_iv_size > 16) return MP4_ERROR;

  uint32_t group = 0;
  NQ_RETURN_IF_FAILED(GroupOf(c, &group));
  SeigFacts seig;
  if (group != 0) {
    // Group numbers above 0x10000 name the fragment's own descriptions, 0x10001 being entry 0;
    // lower ones name those of the "moov", 1 being entry 0.
    if (c.id != 0 && group > 0x10000) {
      NQ_RETURN_IF_FAILED(ReadSeig(traf_boxes_, c.id, group - 0x10001, &seig));
    } else if (c.id != 0 && group == 0x10000) {
      return MP4_ERROR;  // a fragment-local index 0 names nothing
    } else {
      NQ_RETURN_IF_FAILED(ReadSeig(moov_boxes_, 0, group - 1, &seig));
    }
    is_protected = seig.is_protected;
    iv_size = seig.iv_size;
    kid = seig.kid;
    constant_iv_size = seig.constant_iv_size;
    constant_iv = seig.constant_iv;
    out->crypt_byte_block = seig.crypt_byte_block;
    out->skip_byte_block = seig.skip_byte_block;
  }
  // Comes last, so these fields win over both the entry's defaults and the group; algorithm 0
  // means not protected.
  if (c.boxes->senc && c.boxes->override_fields) {
    is_protected = c.boxes->override_algorithm != 0 ? 1 : 0;
    iv_size = c.boxes->override_iv_size;
    kid = c.boxes->override_kid;
  }
  std::memcpy(out->kid, kid, 16);
  if (is_protected == 0) return MP4_OK;
  if (iv_size != 0 && iv_size != 8 && iv_size != 16) return MP4_ERROR;
  if (iv_size == 0) {
    if (constant_iv_size != 8 && constant_iv_size != 16) return MP4_ERROR;
    std::memcpy(out->iv, constant_iv, constant_iv_size);
    out->iv_size = constant_iv_size;
  } else {
    out->iv_size = iv_size;
  }

  uint64_t position = 0, limit = 0, next = 0, end = 0;
  bool found = false;
  const EncryptionBoxes& b = *c.boxes;
  NQ_RETURN_IF_FAILED(Locate(c, index, record.chunkNumber, &position, &limit, &found));
  bool subsamples = false;
  if (found) {
    // "saiz"/"saio" place the entries (which usually lie in "senc"): they
    // are read through that one path.
    subsamples = b.senc ? (b.senc_flags & 2) != 0 : limit > iv_size;
    // The next entry starts after the full size given by "saiz", even if this one uses fewer
    // bytes.
    next = position + limit;
  } else if (b.senc) {
    if (c.local >= b.senc_count) return MP4_END_OF_FILE;
    NQ_RETURN_IF_FAILED(SencEntry(c, c.local, iv_size, &position));
    limit = b.senc_end - position;
    subsamples = (b.senc_flags & 2) != 0;
    found = true;
  }
  if (!found) {
    // No auxiliary information: the whole sample is protected under the
    // constant IV; a per-sample IV would have to come from somewhere.
    if (iv_size != 0) return MP4_ERROR;
    out->encrypted = true;
    return MP4_OK;
  }
  // Cleared before the read, so a failure leaves no cursor behind.
  aux_.valid = false;
  NQ_RETURN_IF_FAILED(ReadEntry(position, limit, iv_size, subsamples, record.size, out, &end));
  if (iv_size == 0) {
    std::memcpy(out->iv, constant_iv, constant_iv_size);  // ReadEntry read no IV
  }
  aux_.valid = true;
  aux_.container = c.id;
  // The cursor describes the sample after this one but keeps this sample's chunk: that is how
  // Locate notices a change of chunk.
  aux_.sample = c.local + 1;
  aux_.chunk = record.chunkNumber;
  aux_.position = next != 0 ? next : end;
  out->encrypted = true;
  return MP4_OK;
}

}  // namespace nq
