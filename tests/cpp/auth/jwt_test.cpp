/*
 * Checks token signatures and the base64url codec against OpenSSL as an independent reference.
 * Signatures are tested in both directions: tokens issued by JwtManager are recomputed with HMAC,
 * and tokens assembled by hand are given to the manager to validate. The hand-made tokens depend
 * on base64url_encode, whose output has its own tests against EVP. Lengths are swept in small
 * steps so that block and padding edges are all crossed.
 */
#include "zorv/auth/jwt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <string_view>

namespace zorv::auth {
namespace {

// The SHA-256 code is 32 bytes, which encode to 43 symbols without padding. The length comes from
// len, not from the larger buffer.
std::string hmac_sha256_b64(std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), mac, &len);
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(mac), len));
}

// Secrets shorter than, equal to and longer than one hash block.
const char* const kSecrets[] = {
    "k",
    "test-secret-value",
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde",
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef!",
};

TEST(JwtSignature, IssuedTokensCarryHmacOfTheirSignedTextAtEveryLength) {
  for (const char* secret : kSecrets) {
    auto manager = JwtManager::create(secret, 600);
    ASSERT_TRUE(manager);
    // Unpadded base64 never has a length of 4k + 1, so growing the subject alone skips some
    // lengths of signed text. The next test fills such gaps by other means.
    for (std::size_t n = 0; n < 260; ++n) {
      auto token = manager->generate_token(std::string(n, 'u'), {"r"}, {});
      ASSERT_TRUE(token);
      // The last dot separates the signature. The signed text before it still holds the dot
      // between header and claims.
      const auto dot = token->rfind('.');
      EXPECT_EQ(token->substr(dot + 1), hmac_sha256_b64(secret, std::string_view(*token).substr(0, dot)))
          << "secret of " << std::string_view(secret).size() << " bytes, subject of " << n;
      EXPECT_TRUE(manager->validate_token(*token));
    }
  }
}

// The claims expire at 18446744073709551615, the largest unsigned 64-bit value, so expiry cannot
// be what decides the outcome here.
TEST(JwtSignature, TokensSignedByHmacValidateAtEveryLength) {
  // A header padded with spaces gives signed text of every length across
  // several hash blocks, each padding edge (55, 56, 63, 64) included.
  const std::string claims =
      base64url_encode(R"({"sub":"u","exp":18446744073709551615,"iat":1,"roles":[],"permissions":[]})");
  for (const char* secret : kSecrets) {
    auto manager = JwtManager::create(secret, 600);
    ASSERT_TRUE(manager);
    for (std::size_t spaces = 0; spaces < 200; ++spaces) {
      // Tabs are legal JSON whitespace, as spaces are, so the padded header still parses to the
      // same object while its bytes differ.
      for (std::string_view extra : {"", "\t", "\t\t"}) {
        const std::string signed_text =
            base64url_encode(R"({"alg":"HS256")" + std::string(spaces, ' ') + std::string(extra) + "}") + "." + claims;
        const std::string mac = hmac_sha256_b64(secret, signed_text);
        EXPECT_TRUE(manager->validate_token(signed_text + "." + mac)) << signed_text.size();
        std::string wrong = mac;
        // Symbol 10 lies well inside the 43, so all six of its bits belong to the code. The
        // altered signature still decodes, and the refusal must come from the comparison. Choosing
        // between 'A' and 'B' guarantees a real change.
        wrong[10] = wrong[10] == 'A' ? 'B' : 'A';
        auto refused = manager->validate_token(signed_text + "." + wrong);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), "JWT decoding failed: InvalidSignature");
      }
    }
  }
}

TEST(Base64Url, EncodesEveryLengthAndDecodesBack) {
  // Long enough for several of the encoder's wide steps and every tail.
  constexpr std::size_t kLongest = 300;
  // One byte is appended at the end of each pass, so pass n encodes exactly n bytes, starting with
  // none.
  std::string bytes;
  for (std::size_t n = 0; n < kLongest; ++n) {
    const std::string text = base64url_encode(bytes);
    // This is 4n/3 rounded up, the length without padding: 1 byte gives 2 symbols, 2 give 3 and 3
    // give 4.
    EXPECT_EQ(text.size(), (n * 4 + 2) / 3);
    // EVP_EncodeBlock writes padded groups of four and a closing NUL. The longest input, 299
    // bytes, needs 400 + 1 places and the array has 405.
    unsigned char raw[4 * (kLongest / 3 + 1) + 1];
    // EVP's standard base64 with padding, turned into the url alphabet.
    const int len = EVP_EncodeBlock(raw, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(n));
    std::string expected(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(len));
    while (!expected.empty() && expected.back() == '=') expected.pop_back();
    for (char& c : expected) c = c == '+' ? '-' : c == '/' ? '_' : c;
    EXPECT_EQ(text, expected) << n;
    auto back = base64url_decode(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, bytes);
    bytes += static_cast<char>(n * 37 + n / 7);
  }
}

TEST(Base64Url, DecodesEverySymbolWhereverItStands) {
  // Every symbol at every position of a long text, against EVP's decoder of
  // the standard alphabet.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  for (std::size_t shift = 0; shift < 64; shift += 5) {
    std::string text;
    // As 7 and 64 share no factor, 64 consecutive values of k visit each symbol once, and 128
    // visit each twice. With shift 0, k = 10 gives 70 % 64 = 6, which is 'G'.
    for (std::size_t k = 0; k < 128; ++k) text += alphabet[(k * 7 + shift) % 64];
    std::string standard = text;
    for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
    unsigned char raw[96];
    // 128 symbols without padding are 32 groups of four, each giving three bytes, hence 96.
    ASSERT_EQ(EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(standard.data()), 128), 96);
    auto decoded = base64url_decode(text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, std::string(reinterpret_cast<const char*>(raw), 96)) << shift;
  }
}

TEST(Base64Url, NamesTheFirstSymbolOutsideTheAlphabet) {
  // The neighbours of each range of the alphabet, and bytes past ASCII, at
  // places in and between the decoder's wide steps.
  const unsigned char strangers[] = {'@', '[', '`', '{', '/', ':', ',', '.', '^', '=', '+', ' ', 0, 0x7f, 0x80, 0xc3, 0xff};
  // These lengths leave remainders 0, 1, 2 and 3 when divided by 4, so each kind of tail is met,
  // including the impossible remainder 1.
  for (std::size_t length : {96u, 97u, 98u, 99u}) {
    for (std::size_t at : {0u, 5u, 31u, 32u, 33u, 63u, 64u, 95u}) {
      for (unsigned char stranger : strangers) {
        std::string text(length, 'Q');
        text[length - 1] = 'A';  // unused bits clear
        text[at] = static_cast<char>(stranger);
        // A second stranger directly after the first shows that the reported offset is that of the
        // earliest one. At length 97 the symbol error is also expected ahead of the length error.
        if (at + 1 < length) text[at + 1] = static_cast<char>(stranger);
        auto decoded = base64url_decode(text);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().message(),
                  "Invalid symbol " + std::to_string(stranger) + ", offset " + std::to_string(at) + ".");
      }
    }
    std::string valid(length, 'Q');
    valid[length - 1] = 'A';
    auto decoded = base64url_decode(valid);
    // A single leftover symbol carries six bits, too few for a byte, so 97 symbols are refused
    // even though each is in the alphabet.
    if (length % 4 == 1) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().message(), "Invalid input length.");
    } else {
      EXPECT_TRUE(decoded) << length;
    }
  }
}

}  // namespace
}  // namespace zorv::auth
