// The tool's sample decryption against samples encrypted here with OpenSSL's own CTR and CBC modes,
// laid out as each scheme defines: "cenc" one counter run over the protected bytes of all
// subsamples; "cens" that run over the pattern's encrypted blocks only; "cbc1" one CBC chain over
// the protected bytes, a partial last block clear; "cbcs" the pattern's encrypted blocks of each
// subsample chained from the IV again, partial blocks clear.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decrypt.h"

#ifdef NQMP4_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

using nqmp4tool::CipherScheme;
using nqmp4tool::Key16;
using Bytes = std::vector<uint8_t>;

TEST(KeyRingTest, FindsAKidsOwnKeyElseTheKeyForEveryKid) {
  nqmp4tool::KeyRing ring;
  std::string why;
  ASSERT_TRUE(ring.Add("01234567-89ab-cdef-0123-456789ABCDEF:00112233445566778899aabbccddeeff", &why)) << why;
  Key16 key;
  const uint8_t kid[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                           0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  const uint8_t other[16] = {};
  ASSERT_TRUE(ring.Find(kid, &key));
  EXPECT_EQ(key[0], 0x00);
  EXPECT_EQ(key[15], 0xff);
  EXPECT_FALSE(ring.Find(other, &key));
  ASSERT_TRUE(ring.Add("ffeeddccbbaa99887766554433221100", &why)) << why;
  ASSERT_TRUE(ring.Find(other, &key));
  EXPECT_EQ(key[0], 0xff);
  ASSERT_TRUE(ring.Find(kid, &key));
  EXPECT_EQ(key[0], 0x00);
  // The same KID with another key, and malformed text, are refused.
  EXPECT_FALSE(ring.Add("0123456789abcdef0123456789abcdef:10112233445566778899aabbccddeeff", &why));
  for (const char* bad : {"", "00", "00112233445566778899aabbccddeef", "00112233445566778899aabbccddeeff0",
                          "g0112233445566778899aabbccddeeff", ":00112233445566778899aabbccddeeff"}) {
    EXPECT_FALSE(ring.Add(bad, &why)) << bad;
  }
}

#ifdef NQMP4_HAVE_OPENSSL

const Key16 kKey = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

// OpenSSL's mode, whole: `data` encrypted with CTR from the counter block, or with CBC from the IV
// (whole blocks only, no padding).
Bytes OpenSslEncrypt(bool ctr, const uint8_t iv[16], const Bytes& data) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(data.size() + 16);
  int n = 0, m = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, ctr ? EVP_aes_128_ctr() : EVP_aes_128_cbc(), nullptr, kKey.data(), iv), 1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + n, &m), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

struct Case {
  const char* name;
  CipherScheme scheme;
  uint8_t iv_size;
  uint8_t crypt, skip;
  size_t size;
  std::vector<uint32_t> subsamples;  // pairs: clear, protected
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Which bytes the scheme encrypts, as runs that OpenSSL sees as one stream each.
std::vector<std::vector<size_t>> EncryptedRuns(const Case& c) {
  std::vector<std::pair<size_t, size_t>> ranges;  // protected [begin, end)
  if (c.subsamples.empty()) {
    ranges.push_back({0, c.size});
  } else {
    size_t at = 0;
    for (size_t i = 0; i < c.subsamples.size(); i += 2) {
      at += c.subsamples[i];
      ranges.push_back({at, at + c.subsamples[i + 1]});
      at += c.subsamples[i + 1];
    }
  }
  const bool pattern = c.scheme == CipherScheme::kCens || c.scheme == CipherScheme::kCbcs;
  const size_t period = c.crypt + c.skip;
  std::vector<std::vector<size_t>> runs(1);
  for (const auto& [begin, end] : ranges) {
    if (c.scheme == CipherScheme::kCbcs && !runs.back().empty()) runs.emplace_back();
    for (size_t block = 0; begin + block * 16 < end; ++block) {
      const size_t first = begin + block * 16;
      const bool whole = first + 16 <= end;
      bool encrypted;
      if (!pattern) {
        encrypted = true;  // cbc1's partial blocks are handled on the whole run below
      } else {
        encrypted = whole && (c.crypt == 0 || c.skip == 0 || block % period < c.crypt);
      }
      if (!encrypted) continue;
      for (size_t b = first; b < std::min(first + 16, end); ++b) runs.back().push_back(b);
    }
  }
  return runs;
}

Bytes Plain(size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

class DecryptTest : public testing::TestWithParam<Case> {};

TEST_P(DecryptTest, UndoesOpenSslsEncryptionOfTheSchemesBytes) {
  const Case& c = GetParam();
  uint8_t iv[16] = {};
  for (uint8_t i = 0; i < c.iv_size; ++i) iv[i] = static_cast<uint8_t>(0xA0 + i);
  const bool ctr = c.scheme == CipherScheme::kCenc || c.scheme == CipherScheme::kCens;
  const Bytes plain = Plain(c.size);
  Bytes sample = plain;
  size_t touched = 0;
  for (const std::vector<size_t>& run : EncryptedRuns(c)) {
    Bytes gathered;
    for (size_t at : run) gathered.push_back(plain[at]);
    // CBC takes whole blocks: a run that ends part way through one leaves that part clear.
    const size_t used = ctr ? gathered.size() : gathered.size() / 16 * 16;
    gathered.resize(used);
    const Bytes cipher = OpenSslEncrypt(ctr, iv, gathered);
    ASSERT_EQ(cipher.size(), used);
    for (size_t i = 0; i < used; ++i) sample[run[i]] = cipher[i];
    touched += used;
  }
  ASSERT_GT(touched, 0u) << "the case encrypts nothing";

  nqmp4tool::SampleCipher sc;
  sc.scheme = c.scheme;
  sc.key = kKey;
  sc.iv_size = c.iv_size;
  std::memcpy(sc.iv, iv, 16);
  sc.crypt_byte_block = c.crypt;
  sc.skip_byte_block = c.skip;
  sc.subsample_count = static_cast<uint32_t>(c.subsamples.size() / 2);
  sc.subsamples = c.subsamples.empty() ? nullptr : c.subsamples.data();
  std::string why;
  ASSERT_TRUE(nqmp4tool::DecryptSample(sc, sample.data(), sample.size(), &why)) << why;
  EXPECT_EQ(sample, plain);
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, DecryptTest,
    testing::Values(
        // An 8-byte IV fills the high half of the counter block; a whole sample ends in a partial block.
        Case{"cenc_iv8_whole_sample", CipherScheme::kCenc, 8, 0, 0, 100, {}},
        // The counter runs on across subsamples, also from the middle of a block.
        Case{"cenc_iv16_subsamples", CipherScheme::kCenc, 16, 0, 0, 90, {5, 20, 3, 37, 0, 0, 25, 0}},
        Case{"cens_pattern_1_9", CipherScheme::kCens, 8, 1, 9, 900, {10, 480, 4, 400}},
        Case{"cens_pattern_2_3_partial_runs", CipherScheme::kCens, 16, 2, 3, 300, {7, 150, 1, 90}},
        Case{"cbc1_whole_sample_partial_tail", CipherScheme::kCbc1, 16, 0, 0, 77, {}},
        // The chain crosses the subsample boundary; what is left of the last block stays clear.
        Case{"cbc1_subsamples", CipherScheme::kCbc1, 16, 0, 0, 130, {16, 64, 5, 40}},
        // Video: NAL header and slice header clear, the IV again for each subsample, partial blocks clear.
        Case{"cbcs_pattern_1_9_subsamples", CipherScheme::kCbcs, 16, 1, 9, 1400, {32, 500, 3, 170, 40, 650}},
        Case{"cbcs_pattern_5_5", CipherScheme::kCbcs, 16, 5, 5, 400, {2, 398}},
        // Audio: no pattern, every whole block.
        Case{"cbcs_no_pattern_whole_sample", CipherScheme::kCbcs, 16, 0, 0, 70, {}},
        Case{"cbcs_crypt_only", CipherScheme::kCbcs, 8, 1, 0, 100, {4, 96}}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(DecryptSampleTest, RefusesMapsPastTheSampleAndBadIvSizes) {
  Bytes sample = Plain(64);
  const Bytes before = sample;
  nqmp4tool::SampleCipher sc;
  sc.key = kKey;
  sc.iv_size = 16;
  std::string why;
  const uint32_t past[] = {10, 40, 10, 5};  // 65 bytes in a 64-byte sample
  sc.subsample_count = 2;
  sc.subsamples = past;
  EXPECT_FALSE(nqmp4tool::DecryptSample(sc, sample.data(), sample.size(), &why));
  // Counts whose 32-bit sum wraps.
  const uint32_t wrapping[] = {0xFFFFFFF0u, 0x20u};
  sc.subsamples = wrapping;
  sc.subsample_count = 1;
  EXPECT_FALSE(nqmp4tool::DecryptSample(sc, sample.data(), sample.size(), &why));
  EXPECT_EQ(sample, before) << "nothing is touched before the map is checked";
  sc.subsample_count = 0;
  for (uint8_t size : {0, 4, 12, 17}) {
    sc.iv_size = size;
    EXPECT_FALSE(nqmp4tool::DecryptSample(sc, sample.data(), sample.size(), &why)) << int{size};
  }
}

#endif  // NQMP4_HAVE_OPENSSL

}  // namespace
