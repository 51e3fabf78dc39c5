// Common Encryption in the tool: the protection facts info shows, the "pssh" boxes, the per-sample
// fields of samples --json, and the decryption extract does with --key.
#ifndef NQMP4_TOOL_PROTECTION_H
#define NQMP4_TOOL_PROTECTION_H

#include <cstdint>
#include <string>
#include <vector>

#include "api/nqmp4core.h"
#include "commands.h"
#include "decrypt.h"
#include "json_writer.h"

namespace nqmp4tool {

// What a track's first sample entry says of its protection.
struct ProtectionFacts {
  bool present = false;  // a protected entry ("sinf" with "frma")
  Mp4Status status = MP4_ERROR;
  Mp4Protection p{};
};
ProtectionFacts GatherProtection(Mp4CoreTrack* track);

// info: an "encryption" member of the track's object ({...} or null), and the lines of the text
// block (nothing for a clear track).
void WriteProtectionJson(JsonWriter& j, const ProtectionFacts& f);
void PrintProtectionText(const ProtectionFacts& f);

// The name of a DRM system by its "pssh" system ID, or nullptr when it is not one the tool knows.
const char* DrmSystemName(const uint8_t system_id[16]);

// info: the file's "pssh" boxes, as a "pssh" array member and as text lines (none without boxes).
void WritePsshJson(JsonWriter& j, Mp4CoreFile* file);
void PrintPsshText(Mp4CoreFile* file);

// samples --json: the crypto fields of sample `index` (encrypted, kid, iv, subsamples) inside its
// row, for a track whose entry is protected.
void WriteSampleCryptoJson(JsonWriter& j, Mp4CoreTrack* track, uint32_t index);

// extract: the decryption of a protected track's samples with the keys of --key.
class TrackDecryptor {
 public:
  // Looks at the track before anything is written: for a protected entry every sample's facts
  // are read and each encrypted one must have a key. Returns 0, or the exit status after saying
  // why not (no key: "track N is encrypted (scheme S, KID K): give --key").
  int Prepare(const Options& o, Mp4CoreTrack* track);
  // Whether samples are decrypted at all (a protected entry).
  bool active() const { return active_; }
  // Decrypts sample `index` (its bytes in `data`) in place; clear samples are left. False with a
  // reason.
  bool Decrypt(Mp4CoreTrack* track, uint32_t index, uint8_t* data, size_t size, std::string* why);
  uint32_t decrypted() const { return decrypted_; }
  const char* scheme() const { return scheme_name_.c_str(); }

 private:
  bool active_ = false;
  CipherScheme scheme_ = CipherScheme::kCenc;
  std::string scheme_name_;
  KeyRing keys_;
  uint32_t decrypted_ = 0;
};

}  // namespace nqmp4tool

#endif  // NQMP4_TOOL_PROTECTION_H
