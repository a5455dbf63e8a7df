#include "zorv/auth/jwt.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "zorv/auth/unix_time.h"
#include "zorv/clients/lazy_library.h"
#include "zorv/util/json.h"
#include "zorv/util/json_cursor.h"
#include "zorv/util/saturating.h"

namespace zorv::auth {
namespace {

// libcrypto is opened on the first token, so loading the library does not
// load OpenSSL. HMAC is formed here from the plain SHA-256 functions: the
// one-shot HMAC() looks its digest up in the provider registry on every
// call, which costs more than the hashing.
struct CryptoApi {
  int (*init)(SHA256_CTX*);
  int (*update)(SHA256_CTX*, const void*, std::size_t);
  int (*final)(unsigned char*, SHA256_CTX*);
};

const clients::LazyLibrary<CryptoApi>& libcrypto() {
  static const clients::LazyLibrary<CryptoApi> lib(
      "libcrypto", {"libcrypto.so.3"},
      {ZORV_LAZY_SYMBOL(CryptoApi, init, "SHA256_Init"), ZORV_LAZY_SYMBOL(CryptoApi, update, "SHA256_Update"),
       ZORV_LAZY_SYMBOL(CryptoApi, final, "SHA256_Final")});
  return lib;
}

// The base64url text of HMAC-SHA256(key, data) (RFC 2104).
Result<std::string> signature_of(std::string_view key, std::string_view data) {
  auto api = libcrypto().get();
  if (!api) return fail(Error::other(api.error()));
  const CryptoApi& c = **api;
  constexpr std::size_t kBlock = 64;
  std::array<unsigned char, kBlock> block{};
  SHA256_CTX ctx;
  if (key.size() > kBlock) {
    c.init(&ctx);
    c.update(&ctx, key.data(), key.size());
    c.final(block.data(), &ctx);
  } else {
    std::copy(key.begin(), key.end(), block.begin());
  }
  std::array<unsigned char, kBlock> pad{};
  std::array<unsigned char, SHA256_DIGEST_LENGTH> inner{}, mac{};
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x36;
  c.init(&ctx);
  c.update(&ctx, pad.data(), kBlock);
  c.update(&ctx, data.data(), data.size());
  c.final(inner.data(), &ctx);
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x5c;
  c.init(&ctx);
  c.update(&ctx, pad.data(), kBlock);
  c.update(&ctx, inner.data(), inner.size());
  c.final(mac.data(), &ctx);
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
}

// Equal texts, in time that does not depend on where they differ.
bool constant_time_equal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

Error decoding(std::string_view reason) { return Error::other("JWT decoding failed: " + std::string(reason)); }

void append_string_array(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    util::append_json_string(out, items[i]);
  }
  out += ']';
}

bool is_string_array(const nlohmann::json& v) {
  return v.is_array() && std::all_of(v.begin(), v.end(), [](const nlohmann::json& e) { return e.is_string(); });
}

std::vector<std::string> strings_of(const nlohmann::json& v) {
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(e.get<std::string>());
  return out;
}

constexpr std::array<std::string_view, 5> kClaimFields = {"sub", "exp", "iat", "roles", "permissions"};

// Why `value` cannot be the claim `field`, or nothing when it can.
std::optional<std::string> claim_type_error(std::string_view field, const nlohmann::json& value) {
  bool ok = field == "sub"                      ? value.is_string()
            : (field == "exp" || field == "iat") ? value.is_number_unsigned()
                                                 : is_string_array(value);
  if (ok) return std::nullopt;
  const char* expected = field == "sub"                      ? "a string"
                         : (field == "exp" || field == "iat") ? "a non-negative 64-bit integer"
                                                              : "a sequence of strings";
  return "invalid type for field `" + std::string(field) + "`, expected " + expected;
}

// The claims record of a payload that is a JSON object: members in order,
// the five claim fields each once and of their type, other members ignored.
Result<JwtClaims> claims_from_object(std::string_view text, const nlohmann::json& tree) {
  // The tree keeps the last of two equal names, so duplicates are found by
  // walking the members as written.
  std::array<bool, kClaimFields.size()> seen{};
  util::JsonCursor c(text);
  c.skip_ws();
  c.advance();  // '{'
  while (true) {
    c.skip_ws();
    if (c.eof() || c.peek() == '}') break;
    if (c.peek() == ',') {
      c.advance();
      continue;
    }
    auto key = c.read_string();
    if (!key) return fail(decoding("JSON error: " + key.error().message()));
    c.skip_ws();
    c.advance();  // ':'
    c.skip_ws();
    auto value = c.read_value(1, 128, false);
    if (!value) return fail(decoding("JSON error: " + value.error().message()));
    for (std::size_t i = 0; i < kClaimFields.size(); ++i) {
      if (*key != kClaimFields[i]) continue;
      if (seen[i]) return fail(decoding("JSON error: duplicate field `" + *key + "`"));
      seen[i] = true;
      if (auto why = claim_type_error(kClaimFields[i], *value)) return fail(decoding("JSON error: " + *why));
    }
  }
  for (std::size_t i = 0; i < kClaimFields.size(); ++i)
    if (!seen[i]) return fail(decoding("JSON error: missing field `" + std::string(kClaimFields[i]) + "`"));
  return JwtClaims{tree["sub"].get<std::string>(), tree["exp"].get<std::uint64_t>(), tree["iat"].get<std::uint64_t>(),
                   strings_of(tree["roles"]), strings_of(tree["permissions"])};
}

constexpr std::array<std::string_view, 12> kAlgorithms = {"HS256", "HS384", "HS512", "ES256", "ES384", "RS256",
                                                          "RS384", "RS512", "PS256", "PS384", "PS512", "EdDSA"};

// base64url of the header every token of ours carries.
constexpr std::string_view kOurHeaderSegment = "eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9";

Status check_header(std::string_view segment) {
  if (segment == kOurHeaderSegment) return {};  // {"typ":"JWT","alg":"HS256"}
  auto bytes = base64url_decode(segment);
  if (!bytes) return fail(decoding("Base64 error: " + bytes.error().message()));
  auto header = util::json_parse(*bytes);
  if (!header) return fail(decoding("JSON error: " + header.error().message()));
  if (!header->is_object()) return fail(decoding("JSON error: invalid type, expected struct Header"));
  auto alg = header->find("alg");
  if (alg == header->end()) return fail(decoding("JSON error: missing field `alg`"));
  if (!alg->is_string()) return fail(decoding("JSON error: invalid type for field `alg`, expected a string"));
  const auto& name = alg->get_ref<const std::string&>();
  if (std::find(kAlgorithms.begin(), kAlgorithms.end(), name) == kAlgorithms.end())
    return fail(decoding("JSON error: unknown variant `" + name + "`"));
  if (name != "HS256") return fail(decoding("InvalidAlgorithm"));
  return {};
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out((bytes.size() * 4 + 2) / 3, '\0');
  auto at = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  std::size_t i = 0, o = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out[o++] = alphabet[v >> 18];
    out[o++] = alphabet[(v >> 12) & 63];
    out[o++] = alphabet[(v >> 6) & 63];
    out[o++] = alphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = (at(i) << 16) | (rest == 2 ? at(i + 1) << 8 : 0);
    out[o++] = alphabet[v >> 18];
    out[o++] = alphabet[(v >> 12) & 63];
    if (rest == 2) out[o++] = alphabet[(v >> 6) & 63];
  }
  return out;
}

Result<std::string> base64url_decode(std::string_view text) {
  auto value_of = [](char ch) -> int {
    if (ch >= 'A' && ch <= 'Z') return ch - 'A';
    if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9') return ch - '0' + 52;
    if (ch == '-') return 62;
    if (ch == '_') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    int v = value_of(text[i]);
    if (v < 0)
      return fail(Error::other("Invalid symbol " + std::to_string(static_cast<unsigned char>(text[i])) +
                               ", offset " + std::to_string(i) + "."));
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  if (text.size() % 4 == 1) return fail(Error::other("Invalid input length."));
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
    return fail(Error::other("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text.back())) +
                             ", offset " + std::to_string(text.size() - 1) + "."));
  return out;
}

Result<JwtManager> JwtManager::create(std::string secret, std::uint64_t expiry_secs) {
  if (secret.empty()) return fail(Error::config("the JWT secret must not be empty"));
  return JwtManager(std::move(secret), expiry_secs);
}

Result<std::string> JwtManager::generate_token(std::string_view user_id, std::vector<std::string> roles,
                                               std::vector<std::string> permissions) const {
  auto now = unix_now_or_none();
  if (!now) return fail(Error::other("System time error: second time provided was later than self"));
  std::string payload = "{\"sub\":";
  util::append_json_string(payload, user_id);
  payload += ",\"exp\":" + std::to_string(util::saturating_add(*now, expiry_secs_));
  payload += ",\"iat\":" + std::to_string(*now);
  payload += ",\"roles\":";
  append_string_array(payload, roles);
  payload += ",\"permissions\":";
  append_string_array(payload, permissions);
  payload += '}';
  std::string token(kOurHeaderSegment);
  token += '.';
  token += base64url_encode(payload);
  auto signature = signature_of(key_, token);
  if (!signature) return fail(Error::other("JWT encoding failed: " + signature.error().message()));
  token += '.';
  token += *signature;
  return token;
}

Result<JwtClaims> JwtManager::validate_token(std::string_view token) const {
  auto last = token.rfind('.');
  if (last == std::string_view::npos || last == 0) return fail(decoding("InvalidToken"));
  auto middle = token.rfind('.', last - 1);
  if (middle == std::string_view::npos) return fail(decoding("InvalidToken"));
  std::string_view header = token.substr(0, middle);
  std::string_view payload_segment = token.substr(middle + 1, last - middle - 1);
  std::string_view signature = token.substr(last + 1);

  if (auto ok = check_header(header); !ok) return fail(std::move(ok.error()));

  auto expected = signature_of(key_, token.substr(0, last));
  if (!expected) return fail(decoding(expected.error().message()));
  if (!constant_time_equal(*expected, signature)) return fail(decoding("InvalidSignature"));

  auto payload = base64url_decode(payload_segment);
  if (!payload) return fail(decoding("Base64 error: " + payload.error().message()));
  auto tree = util::json_parse(*payload);
  if (!tree) return fail(decoding("JSON error: " + tree.error().message()));

  JwtClaims claims;
  if (tree->is_array()) {
    // A sequence of the five values in field order reads as a record, but it
    // names no "exp".
    bool record = tree->size() == kClaimFields.size();
    for (std::size_t i = 0; record && i < kClaimFields.size(); ++i)
      record = !claim_type_error(kClaimFields[i], (*tree)[i]);
    if (!record) return fail(decoding("JSON error: invalid type: sequence, expected struct Claims"));
    return fail(decoding("Missing required claim: exp"));
  }
  if (!tree->is_object()) return fail(decoding("JSON error: invalid type, expected struct Claims"));
  auto read = claims_from_object(*payload, *tree);
  if (!read) return fail(std::move(read.error()));
  claims = std::move(*read);

  std::uint64_t now = unix_now();
  std::uint64_t oldest = now > kJwtLeewaySecs ? now - kJwtLeewaySecs : 0;
  if (claims.exp < oldest) return fail(decoding("ExpiredSignature"));
  if (auto aud = tree->find("aud"); aud != tree->end() && (aud->is_string() || is_string_array(*aud)))
    return fail(decoding("InvalidAudience"));
  return claims;
}

}  // namespace zorv::auth
