// The Common Encryption functions: argument checks and the C structures.
// The reading is below: track/sample_crypto.h for the per-sample facts and
// the sample entry's defaults, movie/protection_system_box.h for "pssh".
#include <cstring>
#include <new>

#include "api/handles.h"
#include "api/nqmp4core.h"
#include "api/track_extras.h"
#include "fragment/fragment_index.h"
#include "movie/movie_box.h"
#include "movie/protection_system_box.h"
#include "platform/nq_memory.h"
#include "track/sample_crypto.h"

namespace nq {

// Undoes what CryptoOf builds by placement new in NQMalloc memory: the destructor is called by
// hand and the memory goes back through NQFree, since a plain delete would not match that
// allocation. A track whose protection was not asked for has a null pointer here and nothing to
// undo.
TrackExtras::~TrackExtras() {
  if (crypto != nullptr) {
    crypto->~SampleCrypto();
    NQFree(crypto);
  }
}

}  // namespace nq

namespace {

// The highest byte comes first: 0x63656E63 gives 0x63, 0x65, 0x6E, 0x63, which reads "cenc". A
// type of zero gives the empty string.
void PutType(char (&out)[5], uint32_t type) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((type >> (24 - 8 * i)) & 0xFF);
  out[4] = '\0';
  if (type == 0) out[0] = '\0';
}

// Built on the first call and kept in the track's extras, so that the protection and per-sample
// calls share one object. When an allocation fails the pointer stays null and a later call tries
// again.
nq::SampleCrypto* CryptoOf(Mp4CoreTrack* track) {
  nq::TrackExtras* extras = nq::ExtrasOf(track);
  if (extras == nullptr) return nullptr;
  if (extras->crypto == nullptr) {
    void* memory = NQMalloc(sizeof(nq::SampleCrypto));
    if (memory == nullptr) return nullptr;
    extras->crypto =
        new (memory) nq::SampleCrypto(track->reader, track->track, track->sampleTable, track->fragments, track->stream);
  }
  return extras->crypto;
}

nq::PsshStore* PsshOf(Mp4CoreFile* file) {
  if (file->pssh == nullptr) {
    file->pssh = new (std::nothrow) nq::PsshStore();
    if (file->pssh == nullptr) return nullptr;
  }
  // The scan is asked for on each call, not only when the store is new. Its result is dropped, so
  // callers go by what the store holds.
  if (file->movie != nullptr && !file->movie->EndWraps())
    (void)file->pssh->ScanMovie(file->stream, file->movie->GetStartPosition(), file->movie->GetSize());
  return file->pssh;
}

}  // namespace

extern "C" {

Mp4Status nqmp4coretrack_get_protection(Mp4CoreTrack* track, Mp4Protection* protection) {
  if (track == nullptr || protection == nullptr || protection->size < sizeof(uint32_t)) return MP4_ERROR;
  nq::SampleCrypto* crypto = CryptoOf(track);
  if (crypto == nullptr) return MP4_ERROR;
  nq::ProtectionFields p;
  NQ_RETURN_IF_FAILED(crypto->Protection(1, &p));
  // A track without protection fails here, before the caller's record is touched.
  if (!p.present) return MP4_ERROR;
  Mp4Protection full;
  std::memset(&full, 0, sizeof full);
  PutType(full.scheme, p.scheme);
  full.scheme_version = p.scheme_version;
  PutType(full.original_format, p.original_format);
  // When this status is a failure, the scheme and original format still go out, the default fields
  // stay zero, and the status is returned with the record filled that far.
  if (p.tenc_status == MP4_OK) {
    full.default_is_protected = p.is_protected;
    full.default_iv_size = p.iv_size;
    std::memcpy(full.default_kid, p.kid, 16);
    full.default_crypt_byte_block = p.crypt_byte_block;
    full.default_skip_byte_block = p.skip_byte_block;
    full.default_constant_iv_size = p.constant_iv_size;
    std::memcpy(full.default_constant_iv, p.constant_iv, 16);
  }
  // The shorter of the two records sets the length: a caller's size of 12 gets 12 bytes, and a
  // larger record than ours keeps its tail as it was. The size field repeats the caller's value so
  // that the copy does not change it.
  const uint32_t n = protection->size < sizeof full ? protection->size : static_cast<uint32_t>(sizeof full);
  full.size = protection->size;
  std::memcpy(protection, &full, n);
  return p.tenc_status;
}

uint32_t nqmp4corefile_get_pssh_count(Mp4CoreFile* file) {
  if (file == nullptr) return 0;
  nq::PsshStore* store = PsshOf(file);
  if (store == nullptr) return 0;
  // The sum follows the numbering of nqmp4corefile_get_pssh: the movie's boxes first, then those
  // of the fragments. Zero also stands for a null file or a store that could not be made.
  uint32_t count = store->MovieCount();
  if (file->fragments != nullptr) count += file->fragments->PsshCount();
  return count;
}

Mp4Status nqmp4corefile_get_pssh(Mp4CoreFile* file, uint32_t index, Mp4Pssh* pssh) {
  if (file == nullptr || pssh == nullptr || pssh->size < sizeof(uint32_t)) return MP4_ERROR;
  nq::PsshStore* store = PsshOf(file);
  if (store == nullptr) return MP4_ERROR;
  uint64_t start = 0, size = 0;
  if (!store->MovieBox(index, &start, &size)) {
    // Indexes past the movie's boxes go on into the fragments: with 2 in the movie, index 3 is
    // fragment place 1. If MovieBox refused an index below the movie's count, the subtraction
    // wraps, and the test below makes that an error whatever PsshAt answered.
    const uint32_t local = index - store->MovieCount();
    const FragmentIndex::PsshPlace* place = file->fragments != nullptr ? file->fragments->PsshAt(local) : nullptr;
    if (index < store->MovieCount() || place == nullptr) return MP4_ERROR;
    start = place->start;
    size = place->size;
  }
  const uint8_t* bytes = nullptr;
  NQ_RETURN_IF_FAILED(store->Bytes(file->stream, index, start, size, &bytes));
  Mp4Pssh full;
  std::memset(&full, 0, sizeof full);
  full.box = bytes;
  full.box_size = static_cast<uint32_t>(size);
  nq::PsshFields fields{};
  // A box that does not parse is still handed out as raw bytes with its size; the parsed fields
  // stay zero and the parser's status is returned.
  const Mp4Status status = nq::ParsePssh(bytes, static_cast<size_t>(size), &fields);
  if (status == MP4_OK) {
    std::memcpy(full.system_id, fields.system_id, 16);
    full.kid_count = fields.kid_count;
    full.kids = fields.kids;
    full.data_size = fields.data_size;
    full.data = fields.data;
  }
  const uint32_t n = pssh->size < sizeof full ? pssh->size : static_cast<uint32_t>(sizeof full);
  full.size = pssh->size;
  std::memcpy(pssh, &full, n);
  return status;
}

Mp4Status nqmp4coretrack_get_sample_crypto(Mp4CoreTrack* track, uint32_t index, Mp4SampleCrypto* crypto) {
  if (track == nullptr || crypto == nullptr || crypto->size < sizeof(uint32_t)) return MP4_ERROR;
  nq::SampleCrypto* reader = CryptoOf(track);
  if (reader == nullptr) return MP4_ERROR;
  nq::SampleCryptoFacts f{};
  const Mp4Status status = reader->Get(index, &f);
  Mp4SampleCrypto full;
  std::memset(&full, 0, sizeof full);
  // After a failure the caller gets zeros with the status, so nothing of an earlier sample lingers
  // in a reused record. The subsamples go out as a pointer; their entries are not copied here.
  if (status == MP4_OK) {
    full.flags = f.encrypted ? MP4_CRYPTO_ENCRYPTED : 0u;
    std::memcpy(full.kid, f.kid, 16);
    full.iv_size = f.iv_size;
    std::memcpy(full.iv, f.iv, 16);
    full.crypt_byte_block = f.crypt_byte_block;
    full.skip_byte_block = f.skip_byte_block;
    full.subsample_count = f.subsample_count;
    full.subsamples = f.subsamples;
  }
  const uint32_t n = crypto->size < sizeof full ? crypto->size : static_cast<uint32_t>(sizeof full);
  full.size = crypto->size;
  std::memcpy(crypto, &full, n);
  return status;
}

}  // extern "C"
