#include "protection.h"

#include <cstdio>
#include <cstring>

#include "errors.h"

namespace nqmp4tool {

namespace {

struct DrmSystem {
  uint8_t id[16];
  const char* name;
};

const DrmSystem kDrmSystems[] = {
    {{0xed, 0xef, 0x8b, 0xa9, 0x79, 0xd6, 0x4a, 0xce, 0xa3, 0xc8, 0x27, 0xdc, 0xd5, 0x1d, 0x21, 0xed}, "Widevine"},
    {{0x9a, 0x04, 0xf0, 0x79, 0x98, 0x40, 0x42, 0x86, 0xab, 0x92, 0xe6, 0x5b, 0xe0, 0x88, 0x5f, 0x95}, "PlayReady"},
    {{0x94, 0xce, 0x86, 0xfb, 0x07, 0xff, 0x4f, 0x43, 0xad, 0xb8, 0x93, 0xd2, 0xfa, 0x96, 0x8c, 0xa2}, "FairPlay"},
    {{0x10, 0x77, 0xef, 0xec, 0xc0, 0xb2, 0x4d, 0x02, 0xac, 0xe3, 0x3c, 0x1e, 0x52, 0xe2, 0xfb, 0x4b},
     "W3C Common (ClearKey)"},
    {{0x5e, 0x62, 0x9a, 0xf5, 0x38, 0xda, 0x40, 0x63, 0x89, 0x77, 0x97, 0xff, 0xbd, 0x99, 0x02, 0xd4}, "Marlin"},
};

bool HasPattern(const Mp4Protection& p) { return p.default_crypt_byte_block != 0 || p.default_skip_byte_block != 0; }

std::string VersionText(uint32_t v) { return std::to_string(v >> 16) + "." + std::to_string(v & 0xFFFF); }

// Pointers and counts of a "pssh" as the library gave them, kept within what it says is there.
struct PsshView {
  Mp4Status status = MP4_ERROR;
  Mp4Pssh p{};
};

PsshView ReadPssh(Mp4CoreFile* file, uint32_t index) {
  PsshView v;
  v.p.size = sizeof v.p;
  v.status = nqmp4corefile_get_pssh(file, index, &v.p);
  if (v.status != MP4_OK) {
    // A box cut short still names its system; what lies past its end is not read.
    v.p.kid_count = 0;
    v.p.kids = nullptr;
    v.p.data_size = 0;
    v.p.data = nullptr;
  }
  if (v.p.kids == nullptr) v.p.kid_count = 0;
  if (v.p.data == nullptr) v.p.data_size = 0;
  return v;
}

}  // namespace

ProtectionFacts GatherProtection(Mp4CoreTrack* track) {
  ProtectionFacts f;
  f.p.size = sizeof f.p;
  f.status = nqmp4coretrack_get_protection(track, &f.p);
  f.present = f.status == MP4_OK || f.status == MP4_END_OF_FILE;
  return f;
}

void WriteProtectionJson(JsonWriter& j, const ProtectionFacts& f) {
  j.Key("encryption");
  if (!f.present) {
    j.Null();
    return;
  }
  const Mp4Protection& p = f.p;
  j.BeginObject().Field("scheme", std::string(p.scheme)).Field("scheme_version", p.scheme_version);
  j.Field("original_format", std::string(p.original_format));
  j.Field("complete", f.status == MP4_OK);
  j.Field("default_is_protected", p.default_is_protected != 0);
  j.Field("default_kid", UuidText(p.default_kid));
  j.Field("default_iv_size", uint32_t{p.default_iv_size});
  j.Key("pattern");
  if (HasPattern(p)) {
    j.BeginObject().Field("crypt_byte_block", uint32_t{p.default_crypt_byte_block});
    j.Field("skip_byte_block", uint32_t{p.default_skip_byte_block}).EndObject();
  } else {
    j.Null();
  }
  j.Key("constant_iv");
  const size_t civ = p.default_constant_iv_size <= 16 ? p.default_constant_iv_size : 16;
  if (civ != 0) {
    j.String(HexText(p.default_constant_iv, civ));
  } else {
    j.Null();
  }
  j.EndObject();
}

void PrintProtectionText(const ProtectionFacts& f) {
  if (!f.present) return;
  const Mp4Protection& p = f.p;
  std::printf("  encryption:        %s version %s, %s, default KID %s, IV size %u%s\n", p.scheme,
              VersionText(p.scheme_version).c_str(), p.default_is_protected ? "protected" : "clear by default",
              UuidText(p.default_kid).c_str(), p.default_iv_size,
              f.status == MP4_OK ? "" : " (track encryption box cut short)");
  if (HasPattern(p)) {
    std::printf("  pattern:           %u encrypted, %u clear blocks of 16 bytes\n", p.default_crypt_byte_block,
                p.default_skip_byte_block);
  }
  const size_t civ = p.default_constant_iv_size <= 16 ? p.default_constant_iv_size : 16;
  if (civ != 0) std::printf("  constant IV:       %s\n", HexText(p.default_constant_iv, civ).c_str());
}

const char* DrmSystemName(const uint8_t system_id[16]) {
  for (const DrmSystem& s : kDrmSystems) {
    if (std::memcmp(s.id, system_id, 16) == 0) return s.name;
  }
  return nullptr;
}

void WritePsshJson(JsonWriter& j, Mp4CoreFile* file) {
  j.Key("pssh").BeginArray();
  const uint32_t count = nqmp4corefile_get_pssh_count(file);
  for (uint32_t i = 0; i < count; ++i) {
    const PsshView v = ReadPssh(file, i);
    if (v.status != MP4_OK && v.status != MP4_END_OF_FILE) continue;
    j.BeginObject().Field("system_id", UuidText(v.p.system_id));
    const char* name = DrmSystemName(v.p.system_id);
    j.Key("system");
    if (name != nullptr) {
      j.String(name);
    } else {
      j.Null();
    }
    j.Field("complete", v.status == MP4_OK);
    j.Key("kids").BeginArray();
    for (uint32_t k = 0; k < v.p.kid_count; ++k) j.String(UuidText(v.p.kids + 16 * k));
    j.EndArray();
    j.Field("data_size", v.p.data_size).Field("data", HexText(v.p.data, v.p.data_size));
    j.Field("box_size", v.p.box_size).EndObject();
  }
  j.EndArray();
}

void PrintPsshText(Mp4CoreFile* file) {
  const uint32_t count = nqmp4corefile_get_pssh_count(file);
  if (count == 0) return;
  std::printf("  pssh:              %u box%s\n", count, count == 1 ? "" : "es");
  for (uint32_t i = 0; i < count; ++i) {
    const PsshView v = ReadPssh(file, i);
    if (v.status != MP4_OK && v.status != MP4_END_OF_FILE) {
      std::printf("    box %u unreadable (%s)\n", i, nqmp4_status_string(v.status));
      continue;
    }
    const char* name = DrmSystemName(v.p.system_id);
    std::string kids;
    for (uint32_t k = 0; k < v.p.kid_count; ++k) kids += (k == 0 ? ", KID " : ", ") + UuidText(v.p.kids + 16 * k);
    std::printf("    %s%s%s%s, %u bytes of data%s%s\n", name != nullptr ? name : "system",
                name != nullptr ? " (" : " ", UuidText(v.p.system_id).c_str(), name != nullptr ? ")" : "",
                v.p.data_size, kids.c_str(), v.status == MP4_OK ? "" : " (cut short)");
  }
}

void WriteSampleCryptoJson(JsonWriter& j, Mp4CoreTrack* track, uint32_t index) {
  Mp4SampleCrypto c{};
  c.size = sizeof c;
  const Mp4Status status = nqmp4coretrack_get_sample_crypto(track, index, &c);
  if (status != MP4_OK) {
    j.Field("encrypted", false).Field("crypto_error", std::string(nqmp4_status_string(status)));
    return;
  }
  const bool encrypted = (c.flags & MP4_CRYPTO_ENCRYPTED) != 0;
  j.Field("encrypted", encrypted).Field("kid", UuidText(c.kid));
  const size_t iv = c.iv_size <= 16 ? c.iv_size : 16;
  j.Field("iv", HexText(c.iv, iv));
  j.Key("subsamples").BeginArray();
  for (uint32_t i = 0; c.subsamples != nullptr && i < c.subsample_count; ++i) {
    j.BeginArray().Uint(c.subsamples[2 * i]).Uint(c.subsamples[2 * i + 1]).EndArray();
  }
  j.EndArray();
}

int TrackDecryptor::Prepare(const Options& o, Mp4CoreTrack* track) {
  const ProtectionFacts f = GatherProtection(track);
  if (!f.present) return kExitOk;
  active_ = true;
  scheme_name_ = f.p.scheme;
  const std::string where = "track " + std::to_string(o.track) + ": ";
  if (!CipherSchemeFromName(scheme_name_, &scheme_)) {
    return ReportFailure(o, MP4_ERROR, where + "protection scheme \"" + scheme_name_ + "\" is not one the tool decrypts");
  }
  for (const std::string& text : o.keys) {
    std::string why;
    if (!keys_.Add(text, &why)) return ReportFailure(o, MP4_ERROR, "--key: " + why);
  }
  const uint32_t total = nqmp4coretrack_get_sample_count(track);
  for (uint32_t i = 0; i < total; ++i) {
    Mp4SampleCrypto c{};
    c.size = sizeof c;
    const Mp4Status status = nqmp4coretrack_get_sample_crypto(track, i, &c);
    if (status != MP4_OK) {
      return ReportFailure(o, status, where + "the encryption facts of sample " + std::to_string(i) +
                                          " cannot be read (" + nqmp4_status_string(status) + ")");
    }
    if ((c.flags & MP4_CRYPTO_ENCRYPTED) == 0) continue;
    Key16 key;
    if (!keys_.Find(c.kid, &key)) {
      return ReportFailure(o, MP4_ERROR,
                           "track " + std::to_string(o.track) + " is encrypted (scheme " + scheme_name_ + ", KID " +
                               UuidText(c.kid) + "): give --key" + (keys_.empty() ? "" : " for that KID"));
    }
    if (!DecryptionAvailable()) {
      return ReportFailure(o, MP4_ERROR, where + "cannot decrypt: nqmp4 was built without OpenSSL");
    }
  }
  return kExitOk;
}

bool TrackDecryptor::Decrypt(Mp4CoreTrack* track, uint32_t index, uint8_t* data, size_t size, std::string* why) {
  if (!active_) return true;
  Mp4SampleCrypto c{};
  c.size = sizeof c;
  const Mp4Status status = nqmp4coretrack_get_sample_crypto(track, index, &c);
  if (status != MP4_OK) {
    *why = std::string("its encryption facts cannot be read (") + nqmp4_status_string(status) + ")";
    return false;
  }
  if ((c.flags & MP4_CRYPTO_ENCRYPTED) == 0) return true;
  SampleCipher cipher;
  cipher.scheme = scheme_;
  if (!keys_.Find(c.kid, &cipher.key)) {
    *why = "no key for KID " + UuidText(c.kid);
    return false;
  }
  cipher.iv_size = c.iv_size;
  std::memcpy(cipher.iv, c.iv, sizeof cipher.iv);
  cipher.crypt_byte_block = c.crypt_byte_block;
  cipher.skip_byte_block = c.skip_byte_block;
  cipher.subsample_count = c.subsample_count;
  cipher.subsamples = c.subsamples;
  if (!DecryptSample(cipher, data, size, why)) return false;
  ++decrypted_;
  return true;
}

}  // namespace nqmp4tool
