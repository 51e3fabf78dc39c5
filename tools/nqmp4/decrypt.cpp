/*
 * Decrypts one media sample in place with AES-128 in counter or CBC mode, and turns key text into
 * keys looked up by KID. DecryptSample reduces the sample to protected ranges, the ranges to the
 * spans the scheme encrypts, and the spans to groups that are each gathered, decrypted as one
 * stream and copied back. CTR and CBC are built here on a plain block operation, so OpenSSL is
 * needed just for that; without it the arguments are still checked, but decryption reports
 * failure. KeyRing holds keys tied to a KID plus one optional key for all other KIDs.
 */
#include "decrypt.h"

#include <algorithm>
#include <cstring>
#include <memory>

#ifdef NQMP4_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace nqmp4tool {

// The match is exact and case-sensitive. An unknown name returns false and leaves `*scheme` as it
// was.
bool CipherSchemeFromName(const std::string& name, CipherScheme* scheme) {
  if (name == "cenc" || name == "piff") {
    *scheme = CipherScheme::kCenc;
  } else if (name == "cens") {
    *scheme = CipherScheme::kCens;
  } else if (name == "cbc1") {
    *scheme = CipherScheme::kCbc1;
  } else if (name == "cbcs") {
    *scheme = CipherScheme::kCbcs;
  } else {
    return false;
  }
  return true;
}

namespace {

constexpr size_t kBlock = 16;

// A stretch of the sample that the cipher sees.
struct Span {
  size_t offset, length;
};

// The spans of one protected range [offset, offset + length) that a pattern encrypts: runs of
// `crypt` whole blocks, each followed by `skip` clear ones; a partial block at the end stays clear.
void PatternSpans(size_t offset, size_t length, uint8_t crypt, uint8_t skip, std::vector<Span>* out) {
  const size_t blocks = length / kBlock;
  // A zero in either count means no pattern: the whole blocks form one span. It also keeps the
  // loop below from stepping by 0 when both are zero.
  if (crypt == 0 || skip == 0) {
    if (blocks != 0) out->push_back({offset, blocks * kBlock});
    return;
  }
  // With offset 10, length 200, crypt 1 and skip 9 there are 12 blocks: b = 0 gives {10, 16}, b =
  // 10 gives {170, 16}, and the rest stays clear. The last run is cut to the blocks that remain.
  for (size_t b = 0; b < blocks; b += size_t{crypt} + skip) {
    const size_t run = std::min<size_t>(crypt, blocks - b);
    out->push_back({offset + b * kBlock, run * kBlock});
  }
}

#ifdef NQMP4_HAVE_OPENSSL

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// AES-128 on whole blocks (ECB): the block operation the modes below are made of.
class Aes128 {
 public:
  // A failure here shows only through ok(). Padding must be off: with it, EVP would hold back the
  // last block when decrypting, and the byte count check in Blocks would fail.
  Aes128(const Key16& key, bool encrypt) : ctx_(EVP_CIPHER_CTX_new()) {
    ok_ = ctx_ != nullptr &&
          EVP_CipherInit_ex(ctx_.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) == 1 &&
          EVP_CIPHER_CTX_set_padding(ctx_.get(), 0) == 1;
  }
  bool ok() const { return ok_; }
  // `size` is a multiple of 16; `in` and `out` do not overlap.
  bool Blocks(const uint8_t* in, uint8_t* out, size_t size) {
    // A multiple of 16, so each update returns as many bytes as it was given.
    constexpr size_t kChunk = size_t{1} << 20;  // EVP counts in int
    for (size_t done = 0; ok_ && done < size;) {
      const size_t n = std::min(kChunk, size - done);
      int written = 0;
      ok_ = EVP_CipherUpdate(ctx_.get(), out + done, &written, in + done, static_cast<int>(n)) == 1 &&
            static_cast<size_t>(written) == n;
      done += n;
    }
    return ok_;
  }

 private:
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx_;
  // Once false it stays false, and every later Blocks call fails too.
  bool ok_ = false;
};

// Adds one to the counter block as a 128-bit big-endian number.
void Increment(uint8_t counter[16]) {
  // The carry moves left only while a byte wraps to 0: a counter ending in 00 ff becomes 01 00.
  for (int i = 15; i >= 0; --i) {
    if (++counter[i] != 0) break;
  }
}

// The key stream is the encrypted counter blocks, so AES runs in the encrypt direction here even
// though the data is being decrypted.
bool CtrXor(const Key16& key, const uint8_t iv[16], uint8_t* data, size_t size) {
  Aes128 aes(key, true);
  if (!aes.ok()) return false;
  uint8_t counter[16];
  std::memcpy(counter, iv, 16);
  constexpr size_t kBatch = 256;  // blocks of key stream made per call
  std::vector<uint8_t> blocks(kBatch * kBlock), stream(kBatch * kBlock);
  for (size_t done = 0; done < size;) {
    const size_t n = std::min(kBatch * kBlock, size - done);
    // Rounded up, so a final partial block uses just the start of its key stream. For 5000 bytes
    // the batches are 4096 bytes (256 blocks) and 904 bytes (57 blocks, the last used for 8
    // bytes). The counter runs on between batches.
    const size_t count = (n + kBlock - 1) / kBlock;
    for (size_t b = 0; b < count; ++b) {
      std::memcpy(&blocks[b * kBlock], counter, kBlock);
      Increment(counter);
    }
    if (!aes.Blocks(blocks.data(), stream.data(), count * kBlock)) return false;
    for (size_t i = 0; i < n; ++i) data[done + i] ^= stream[i];
    done += n;
  }
  return true;
}

// Decrypts the whole blocks of `data` as one CBC chain from `iv`; a partial block after them stays.
bool CbcDecrypt(const Key16& key, const uint8_t iv[16], uint8_t* data, size_t size) {
  const size_t whole = size / kBlock * kBlock;
  if (whole == 0) return true;
  Aes128 aes(key, false);
  if (!aes.ok()) return false;
  // A separate buffer, because the XOR below still needs the cipher text of the preceding block.
  std::vector<uint8_t> plain(whole);
  if (!aes.Blocks(data, plain.data(), whole)) return false;
  // Each block's plain text is its decryption XOR the cipher block before it (the IV for the first).
  for (size_t i = 0; i < whole; ++i) plain[i] ^= i < kBlock ? iv[i] : data[i - kBlock];
  std::memcpy(data, plain.data(), whole);
  return true;
}

#endif  // NQMP4_HAVE_OPENSSL

}  // namespace

bool DecryptionAvailable() {
#ifdef NQMP4_HAVE_OPENSSL
  return true;
#else
  return false;
#endif
}

// `data` is overwritten group by group, and `*why` is set on each false return.
bool DecryptSample(const SampleCipher& c, uint8_t* data, size_t size, std::string* why) {
  if (c.iv_size != 8 && c.iv_size != 16) {
    *why = "IV size " + std::to_string(c.iv_size) + " is not 8 or 16";
    return false;
  }
  if (c.subsample_count != 0 && c.subsamples == nullptr) {
    *why = "subsample map missing";
    return false;
  }
  // The protected ranges, checked against the sample before anything is touched.
  std::vector<Span> ranges;
  if (c.subsample_count == 0) {
    ranges.push_back({0, size});
  } else {
    // `at` never exceeds `size`, so `size - at` cannot wrap. In a 60-byte sample the pairs (5, 32)
    // and (3, 16) give the ranges {5, 32} and {40, 16}; the 4 bytes after them are left alone.
    uint64_t at = 0;
    for (uint32_t i = 0; i < c.subsample_count; ++i) {
      const uint64_t clear = c.subsamples[2 * i], protected_bytes = c.subsamples[2 * i + 1];
      if (clear + protected_bytes > size - at) {
        *why = "subsample " + std::to_string(i) + " runs past the sample's " + std::to_string(size) + " bytes";
        return false;
      }
      at += clear;
      ranges.push_back({static_cast<size_t>(at), static_cast<size_t>(protected_bytes)});
      at += protected_bytes;
    }
  }
  // Groups of spans that the cipher sees as one contiguous stream.
  std::vector<std::vector<Span>> groups(1);
  for (const Span& r : ranges) {
    switch (c.scheme) {
      case CipherScheme::kCenc:
      case CipherScheme::kCbc1:
        // All ranges share group 0, so the counter or the CBC chain carries on from one subsample
        // to the next.
        if (r.length != 0) groups[0].push_back(r);
        break;
      case CipherScheme::kCens:
        // The pattern starts anew in each range, but the counter does not, and skipped blocks use
        // up no counter values.
        PatternSpans(r.offset, r.length, c.crypt_byte_block, c.skip_byte_block, &groups[0]);
        break;
      case CipherScheme::kCbcs:
        // The chain starts again from the IV in every subsample.
        groups.emplace_back();
        PatternSpans(r.offset, r.length, c.crypt_byte_block, c.skip_byte_block, &groups.back());
        break;
    }
  }
#ifdef NQMP4_HAVE_OPENSSL
  uint8_t iv[16] = {};
  // An 8-byte IV fills the upper half; the zeros below it are where the block counter starts.
  std::memcpy(iv, c.iv, c.iv_size);
  const bool ctr = c.scheme == CipherScheme::kCenc || c.scheme == CipherScheme::kCens;
  std::vector<uint8_t> gathered;
  for (const std::vector<Span>& group : groups) {
    gathered.clear();
    for (const Span& s : group) gathered.insert(gathered.end(), data + s.offset, data + s.offset + s.length);
    // Group 0 is always empty for kCbcs, and a range without a whole block gives an empty group as
    // well.
    if (gathered.empty()) continue;
    const bool ok = ctr ? CtrXor(c.key, iv, gathered.data(), gathered.size())
                        : CbcDecrypt(c.key, iv, gathered.data(), gathered.size());
    if (!ok) {
      *why = "the AES cipher failed";
      return false;
    }
    // Walks the spans in the order they were gathered, so each gets its own bytes back.
    size_t at = 0;
    for (const Span& s : group) {
      std::memcpy(data + s.offset, gathered.data() + at, s.length);
      at += s.length;
    }
  }
  return true;
#else
  (void)data;
  *why = "built without OpenSSL";
  return false;
#endif
}

// Dashes are ignored wherever they stand, so a KID may be written as a UUID. `*out` is written
// only on success.
bool ParseHex16(const std::string& text, Key16* out) {
  size_t n = 0;
  Key16 bytes{};
  for (char ch : text) {
    if (ch == '-') continue;
    int v;
    if (ch >= '0' && ch <= '9') {
      v = ch - '0';
    } else if (ch >= 'a' && ch <= 'f') {
      v = ch - 'a' + 10;
    } else if (ch >= 'A' && ch <= 'F') {
      v = ch - 'A' + 10;
    } else {
      return false;
    }
    // Stops a 33rd digit before it would index past the 16 bytes.
    if (n == 32) return false;
    // An even digit is the high half: "a7" first stores 0xa0, then ORs in 7.
    bytes[n / 2] = static_cast<uint8_t>(bytes[n / 2] | (n % 2 == 0 ? v << 4 : v));
    ++n;
  }
  if (n != 32) return false;
  *out = bytes;
  return true;
}

std::string HexText(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    s += kDigits[data[i] >> 4];
    s += kDigits[data[i] & 15];
  }
  return s;
}

// Groups of 8-4-4-4-12 digits; ParseHex16 reads this form back.
std::string UuidText(const uint8_t id[16]) {
  const std::string h = HexText(id, 16);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

// Text without a colon is the key for every KID that has no pair of its own. Repeating the same
// entry is accepted, a conflicting one is refused, and a refused entry leaves the ring unchanged.
bool KeyRing::Add(const std::string& text, std::string* why) {
  const size_t colon = text.find(':');
  Key16 key{};
  if (colon == std::string::npos) {
    if (!ParseHex16(text, &key)) {
      *why = "a key is 32 hex digits, not '" + text + "'";
      return false;
    }
    if (have_any_ && any_ != key) {
      *why = "two different keys given for every KID";
      return false;
    }
    have_any_ = true;
    any_ = key;
    return true;
  }
  Key16 kid{};
  // Split at the first colon; a second one lands in the key half and is rejected there as a
  // non-hex character.
  if (!ParseHex16(text.substr(0, colon), &kid) || !ParseHex16(text.substr(colon + 1), &key)) {
    *why = "KID:KEY needs 32 hex digits on each side, not '" + text + "'";
    return false;
  }
  // Keeps each KID in the list once, so Find can stop at its first match.
  for (const auto& k : keys_) {
    if (k.first == kid) {
      if (k.second == key) return true;
      *why = "two different keys given for KID " + UuidText(kid.data());
      return false;
    }
  }
  keys_.emplace_back(kid, key);
  return true;
}

// A pair for this KID wins over the general key, whichever was added first. `*key` is untouched
// when neither exists.
bool KeyRing::Find(const uint8_t kid[16], Key16* key) const {
  for (const auto& k : keys_) {
    if (std::memcmp(k.first.data(), kid, 16) == 0) {
      *key = k.second;
      return true;
    }
  }
  if (!have_any_) return false;
  *key = any_;
  return true;
}

}  // namespace nqmp4tool
