// Common Encryption for extract: the four schemes' sample decryption with AES-128 (OpenSSL's
// libcrypto gives the block cipher; the modes and patterns are done here), the keys of --key and
// the hex forms of KIDs and IVs. Calls nothing of the library, so the tests link it directly.
#ifndef NQMP4_TOOL_DECRYPT_H
#define NQMP4_TOOL_DECRYPT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nqmp4tool {

using Key16 = std::array<uint8_t, 16>;

// Whether the tool was built with OpenSSL: without it nothing can be decrypted.
bool DecryptionAvailable();

enum class CipherScheme {
  kCenc,  // AES-CTR over the protected bytes, one counter run across subsamples
  kCens,  // AES-CTR over the pattern's encrypted blocks
  kCbc1,  // AES-CBC over the protected bytes, one chain across subsamples
  kCbcs,  // AES-CBC over the pattern's encrypted blocks, the IV again at each subsample
};
// "cenc", "cens", "cbc1", "cbcs"; "piff" (PIFF 1.1) as "cenc", whose AES-CTR its files use.
bool CipherSchemeFromName(const std::string& name, CipherScheme* scheme);

// What one sample needs besides its bytes.
struct SampleCipher {
  CipherScheme scheme = CipherScheme::kCenc;
  Key16 key{};
  uint8_t iv_size = 0;  // 8 or 16; an 8-byte IV is the first half of the block, the rest 0
  uint8_t iv[16] = {};
  uint8_t crypt_byte_block = 0, skip_byte_block = 0;  // pattern; crypt 0 (or skip 0): every block
  uint32_t subsample_count = 0;                       // 0: the whole sample is protected
  const uint32_t* subsamples = nullptr;               // pairs: clear bytes, protected bytes
};

// Decrypts `size` bytes in place. A trailing partial 16-byte block is left as it is for the CBC
// schemes and for the pattern schemes (as they are encrypted). False with a reason for an IV size
// other than 8 or 16, a subsample map that runs past the sample, or a cipher failure (the bytes
// are then undefined).
bool DecryptSample(const SampleCipher& cipher, uint8_t* data, size_t size, std::string* why);

// The keys of --key: KID:KEY pairs and at most one KEY for every other KID.
class KeyRing {
 public:
  // Takes "KID:KEY" or "KEY" (32 hex digits each; the KID may be written 8-4-4-4-12). False with a
  // reason for anything else, or a KID (or a key for every KID) given twice with different keys.
  bool Add(const std::string& text, std::string* why);
  bool empty() const { return keys_.empty() && !have_any_; }
  // The key for `kid`: its own, else the key for every KID. False when there is none.
  bool Find(const uint8_t kid[16], Key16* key) const;

 private:
  std::vector<std::pair<Key16, Key16>> keys_;
  bool have_any_ = false;
  Key16 any_{};
};

// Parses exactly 32 hex digits (dashes between them are passed over) into 16 bytes.
bool ParseHex16(const std::string& text, Key16* out);
// Lower-case hex of the bytes, no separators.
std::string HexText(const uint8_t* data, size_t size);
// A KID or system ID as 8-4-4-4-12 lower-case hex.
std::string UuidText(const uint8_t id[16]);

}  // namespace nqmp4tool

#endif  // NQMP4_TOOL_DECRYPT_H
