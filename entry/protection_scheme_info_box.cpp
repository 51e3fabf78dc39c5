/*
 * Parses the protection information of an encrypted sample entry from memory into a
 * CodecConfiguration. ReadProtectionSchemeInfo walks the children and hands "schi" to
 * ReadSchemeInformation, which passes the first track encryption box it meets, in either layout,
 * to ReadTrackEncryption. Results gather in a local ProtectionFields and reach the caller's record
 * only when the walk succeeded and an original format is known. An unreadable track encryption box
 * does not fail the call: its status travels in tenc_status.
 */
#include "entry/protection_scheme_info_box.h"

#include <cstring>

#include "box/four_cc.h"
#include "entry/child_boxes.h"
#include "entry/config_reader.h"

namespace nq {

const uint8_t kPiffTrackEncryptionUuid[16] = {0x89, 0x74, 0xdb, 0xce, 0x7b, 0xe7, 0x4c, 0x51,
                                              0x84, 0xf9, 0x71, 0x48, 0xf9, 0x88, 0x25, 0x54};
const uint8_t kPiffSampleEncryptionUuid[16] = {0xa2, 0x39, 0x4f, 0x52, 0x5a, 0x9b, 0x4f, 0x14,
                                               0xa2, 0x44, 0x6c, 0x42, 0x7c, 0x64, 0x8d, 0xf4};

// Fields are written to `out` as they are read, so a failure can leave it half filled;
// ReadSchemeInformation therefore passes a copy. tenc_found is set only after the last read
// succeeded.
Mp4Status ReadTrackEncryption(const uint8_t* payload, size_t size, bool piff, ProtectionFields* out) {
  ByteReader r(payload, size);
  uint8_t version = 0;
  NQ_RETURN_IF_FAILED(r.U8(&version));
  NQ_RETURN_IF_FAILED(r.Skip(3));  // flags
  const uint8_t* kid = nullptr;
  if (piff) {
    // default_AlgorithmID: 0 clear, 1 AES-CTR, 2 AES-CBC.
    uint32_t algorithm = 0;
    NQ_RETURN_IF_FAILED(r.U24(&algorithm));
    NQ_RETURN_IF_FAILED(r.U8(&out->iv_size));
    NQ_RETURN_IF_FAILED(r.Bytes(16, &kid));
    out->is_protected = algorithm != 0 ? 1 : 0;
  } else {
    uint8_t pattern = 0;
    NQ_RETURN_IF_FAILED(r.Skip(1));
    NQ_RETURN_IF_FAILED(r.U8(&pattern));  // reserved in version 0
    NQ_RETURN_IF_FAILED(r.U8(&out->is_protected));
    NQ_RETURN_IF_FAILED(r.U8(&out->iv_size));
    NQ_RETURN_IF_FAILED(r.Bytes(16, &kid));
    // One byte holds both counts: 0x19 gives 1 crypt block and 9 skip blocks. Version 0 leaves
    // both fields as they were.
    if (version != 0) {
      out->crypt_byte_block = static_cast<uint8_t>(pattern >> 4);
      out->skip_byte_block = static_cast<uint8_t>(pattern & 0x0F);
    }
    // A constant IV is stored only when samples are protected but carry no IV of their own.
    if (out->is_protected == 1 && out->iv_size == 0) {
      NQ_RETURN_IF_FAILED(r.U8(&out->constant_iv_size));
      // A size past 16 is kept as stored for the reader to refuse; only
      // what fits is copied.
      const uint8_t* iv = nullptr;
      size_t n = out->constant_iv_size;
      // All n bytes must be present even though at most 16 are copied: a size of 20 with 18 bytes
      // left fails.
      NQ_RETURN_IF_FAILED(r.Bytes(n, &iv));
      std::memcpy(out->constant_iv, iv, n < 16 ? n : 16);
    }
  }
  std::memcpy(out->kid, kid, 16);
  out->tenc_found = true;
  out->piff_tenc = piff;
  return MP4_OK;
}

namespace {

Mp4Status ReadSchemeInformation(const uint8_t* payload, size_t size, ProtectionFields* out) {
  return ForEachChild(payload, size, [out](uint32_t type, const uint8_t* p, size_t n) -> Mp4Status {
    // The first track encryption box wins, also across several "schi" boxes, since they share one
    // ProtectionFields.
    if (out->tenc_found) return MP4_OK;
    ProtectionFields scratch = *out;
    Mp4Status status = MP4_OK;
    if (type == FourCC("tenc")) {
      status = ReadTrackEncryption(p, n, false, &scratch);
    } else if (type == FourCC("uuid") && n >= 16 && std::memcmp(p, kPiffTrackEncryptionUuid, 16) == 0) {
      status = ReadTrackEncryption(p + 16, n - 16, true, &scratch);
    } else {
      return MP4_OK;
    }
    if (status == MP4_OK) {
      *out = scratch;
    } else {
      out->tenc_status = status;
      out->tenc_found = true;  // found, but unreadable: no later box stands in for it
    }
    return MP4_OK;
  });
}

}  // namespace

Mp4Status ReadProtectionSchemeInfo(const uint8_t* payload, size_t size, CodecConfiguration* out) {
  uint32_t format = 0, scheme = 0, scheme_version = 0;
  ProtectionFields protection;
  NQ_RETURN_IF_FAILED(ForEachChild(payload, size, [&](uint32_t type, const uint8_t* p, size_t n) -> Mp4Status {
    ByteReader r(p, n);
    if (type == FourCC("frma")) return r.U32(&format);
    if (type == FourCC("schm")) {
      NQ_RETURN_IF_FAILED(r.Skip(4));  // version, flags
      NQ_RETURN_IF_FAILED(r.U32(&scheme));
      // A version cut off leaves the scheme known.
      (void)r.U32(&scheme_version);
      return MP4_OK;
    }
    if (type == FourCC("schi")) {
      Mp4Status status = ReadSchemeInformation(p, n, &protection);
      // A broken child list is recorded rather than returned, and does not replace an earlier
      // status.
      if (status != MP4_OK && protection.tenc_status == MP4_OK) protection.tenc_status = status;
      return MP4_OK;
    }
    return MP4_OK;
  }));
  // Zero stands for a missing "frma"; `out` is still untouched here.
  if (format == 0) return MP4_ERROR;
  out->format = format;
  out->scheme = scheme;
  protection.present = true;
  protection.scheme = scheme;
  protection.scheme_version = scheme_version;
  protection.original_format = format;
  out->protection = protection;
  return MP4_OK;
}

}  // namespace nq
