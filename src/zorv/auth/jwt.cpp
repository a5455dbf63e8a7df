#include "zorv/auth/jwt.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "zorv/auth/impl/jwt_base64url.h"
#include "zorv/clients/lazy_library.h"
#include "zorv/util/json.h"
#include "zorv/util/json_cursor.h"
#include "zorv/util/saturating.h"

namespace zorv::auth {
namespace {

using impl::decode_base64url_into;
using impl::encode_base64url_at;

// HMAC is formed here from the plain SHA-256 functions: the one-shot HMAC()
// looks its digest up in the provider registry on every call, which costs
// more than the hashing.
struct CryptoApi {
  int (*init)(SHA256_CTX*);
  int (*update)(SHA256_CTX*, const void*, std::size_t);
  int (*final)(unsigned char*, SHA256_CTX*);
  int (*memcmp)(const void*, const void*, std::size_t);
};

const clients::LazyLibrary<CryptoApi>& libcrypto() {
  static const clients::LazyLibrary<CryptoApi> lib(
      "libcrypto", {"libcrypto.so.3"},
      {ZORV_LAZY_SYMBOL(CryptoApi, init, "SHA256_Init"), ZORV_LAZY_SYMBOL(CryptoApi, update, "SHA256_Update"),
       ZORV_LAZY_SYMBOL(CryptoApi, final, "SHA256_Final"), ZORV_LAZY_SYMBOL(CryptoApi, memcmp, "CRYPTO_memcmp")});
  return lib;
}

constexpr std::size_t kSignatureChars = 43;  // base64url of 32 bytes, unpadded

Error decoding(std::string_view reason) { return Error::other("JWT decoding failed: " + std::string(reason)); }

// The claims text between the subject and the roles list:
// ,"exp":<exp>,"iat":<iat>,"roles":
// Every token of a second has the same, so each thread keeps the last one.
std::string_view times_text(std::uint64_t exp, std::uint64_t iat) noexcept {
  struct Times {
    std::uint64_t exp, iat;
    std::size_t size;
    char text[7 + 20 + 7 + 20 + 9];
  };
  thread_local Times last = {0, 0, 0, {}};
  if (last.size == 0 || last.exp != exp || last.iat != iat) {
    char* p = last.text;
    auto put = [&](std::string_view text) {
      std::memcpy(p, text.data(), text.size());
      p += text.size();
    };
    put(",\"exp\":");
    p = std::to_chars(p, p + 20, exp).ptr;
    put(",\"iat\":");
    p = std::to_chars(p, p + 20, iat).ptr;
    put(",\"roles\":");
    last.exp = exp;
    last.iat = iat;
    last.size = static_cast<std::size_t>(p - last.text);
  }
  return {last.text, last.size};
}

// Bytes that stand for themselves inside a JSON string: printable ASCII
// but the quote and the backslash.
constexpr std::array<bool, 256> kPlainStringBytes = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x7f; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

bool is_plain_string(std::string_view text) noexcept {
  for (char ch : text)
    if (!kPlainStringBytes[static_cast<unsigned char>(ch)]) return false;
  return true;
}

// Ids and names are almost always printable ASCII, which needs no escape.
void append_claim_string(std::string& out, std::string_view text) {
  if (!is_plain_string(text)) {
    util::append_json_string(out, text);
    return;
  }
  out += '"';
  out.append(text);
  out += '"';
}

template <class List>
void append_string_array(std::string& out, const List& items) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    append_claim_string(out, std::string_view(item));
  }
  out += ']';
}

// The wall clock in whole seconds since 1970, or nothing before it. time()
// reads the kernel's current second without the sub-second clock read, which
// costs a good part of a short call here.
std::optional<std::uint64_t> token_clock_now() noexcept {
  const std::time_t now = std::time(nullptr);
  if (now < 0) return std::nullopt;
  return static_cast<std::uint64_t>(now);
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

// Reads a payload in the shape tokens almost always have: one object of the
// five claims, each once, strings of printable ASCII without escapes, plain
// unsigned integers, whitespace anywhere JSON allows it. Anything else
// (another member, an escape, non-ASCII text, a malformed or unusual
// document) gives nothing, and the general reader below decides, with its
// exact texts. So whenever this gives claims, the general reader would give
// the same claims.
class PlainClaimsReader {
 public:
  explicit PlainClaimsReader(std::string_view text) noexcept : s_(text) {}

  std::optional<JwtClaims> read() {
    JwtClaims claims;
    unsigned seen = 0;
    if (!take('{')) return std::nullopt;
    while (true) {
      std::string_view key;
      if (!string(key) || !take(':')) return std::nullopt;
      unsigned bit = 0;
      bool ok = false;
      if (key == "sub") {
        bit = 1;
        std::string_view v;
        ok = string(v);
        claims.sub.assign(v);
      } else if (key == "exp") {
        bit = 2;
        ok = unsigned_integer(claims.exp);
      } else if (key == "iat") {
        bit = 4;
        ok = unsigned_integer(claims.iat);
      } else if (key == "roles") {
        bit = 8;
        ok = string_array(claims.roles);
      } else if (key == "permissions") {
        bit = 16;
        ok = string_array(claims.permissions);
      }
      if (!ok || (seen & bit) != 0) return std::nullopt;
      seen |= bit;
      if (take(',')) continue;
      if (take('}')) break;
      return std::nullopt;
    }
    skip_ws();
    if (i_ != s_.size() || seen != 31) return std::nullopt;
    return claims;
  }

 private:
  void skip_ws() noexcept {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool take(char c) noexcept {
    skip_ws();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool string(std::string_view& out) noexcept {
    if (!take('"')) return false;
    std::size_t start = i_;
    for (; i_ < s_.size(); ++i_) {
      auto c = static_cast<unsigned char>(s_[i_]);
      if (kPlainStringBytes[c]) continue;
      if (c != '"') return false;
      out = s_.substr(start, i_ - start);
      ++i_;
      return true;
    }
    return false;
  }
  bool unsigned_integer(std::uint64_t& out) noexcept {
    skip_ws();
    std::size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    std::size_t n = i_ - start;
    if (n == 0 || (n > 1 && s_[start] == '0') || n > 20) return false;
    // Nineteen digits always fit; only a twentieth can overflow.
    std::uint64_t value = 0;
    bool overflow = false;
    for (std::size_t k = start; k < i_; ++k) {
      const auto digit = static_cast<std::uint64_t>(s_[k] - '0');
      if (n < 20) {
        value = value * 10 + digit;
      } else {
        overflow |= __builtin_mul_overflow(value, 10u, &value);
        overflow |= __builtin_add_overflow(value, digit, &value);
      }
    }
    if (overflow) return false;
    // A fraction or exponent makes it a float, which the general reader refuses.
    if (i_ < s_.size() && (s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E')) return false;
    out = value;
    return true;
  }
  // The items are gathered first, so the list is allocated once at its size.
  bool string_array(std::vector<std::string>& out) {
    if (!take('[')) return false;
    if (take(']')) return true;
    // Left uninitialised: zeroing it would cost more than the reading.
    struct Item {
      const char* data;
      std::size_t size;
    };
    constexpr std::size_t kGathered = 16;
    Item items[kGathered];
    std::size_t n = 0;
    auto move_out = [&](std::size_t reserve) {
      out.reserve(reserve);
      for (std::size_t k = 0; k < n && k < kGathered; ++k) out.emplace_back(items[k].data, items[k].size);
    };
    while (true) {
      std::string_view v;
      if (!string(v)) return false;
      if (n == kGathered) move_out(2 * kGathered);
      if (n < kGathered)
        items[n] = {v.data(), v.size()};
      else
        out.emplace_back(v);
      ++n;
      if (take(',')) continue;
      if (!take(']')) return false;
      if (n <= kGathered) move_out(n);
      return true;
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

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

struct JwtManager::HmacKey {
  const CryptoApi* api;
  SHA256_CTX inner;  // after the key ^ 0x36 block
  SHA256_CTX outer;  // after the key ^ 0x5c block
};

Result<JwtManager> JwtManager::create(std::string secret, std::uint64_t expiry_secs) {
  if (secret.empty()) return fail(Error::config("the JWT secret must not be empty"));
  auto api = libcrypto().get();
  // Without libcrypto the manager exists, and every token it handles fails.
  if (!api) return JwtManager(nullptr, expiry_secs);
  const CryptoApi& c = **api;
  auto key = std::make_shared<HmacKey>();
  key->api = *api;
  constexpr std::size_t kBlock = 64;
  std::array<unsigned char, kBlock> block{};
  if (secret.size() > kBlock) {
    SHA256_CTX ctx;
    c.init(&ctx);
    c.update(&ctx, secret.data(), secret.size());
    c.final(block.data(), &ctx);
  } else {
    std::copy(secret.begin(), secret.end(), block.begin());
  }
  std::array<unsigned char, kBlock> pad{};
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x36;
  c.init(&key->inner);
  c.update(&key->inner, pad.data(), kBlock);
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x5c;
  c.init(&key->outer);
  c.update(&key->outer, pad.data(), kBlock);
  return JwtManager(std::move(key), expiry_secs);
}

namespace {

constexpr std::size_t kShaBlock = 64;

template <class Word>
void store_big_endian(unsigned char* p, Word v) noexcept {
  if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
  std::memcpy(p, &v, sizeof v);
}

// The hash of `data` continued from the state `start` (one key block hashed),
// the 32 bytes written at `digest`. The padding is added here and the hash
// state is given whole blocks only, so libcrypto neither buffers nor clears
// anything; the state words are the digest.
void sha256_after_key_block(const CryptoApi& c, const SHA256_CTX& start, const unsigned char* data,
                            std::size_t size, unsigned char* digest) noexcept {
  SHA256_CTX ctx;
  std::memcpy(ctx.h, start.h, sizeof ctx.h);
  ctx.Nl = ctx.Nh = 0;
  ctx.num = 0;
  ctx.md_len = SHA256_DIGEST_LENGTH;
  const std::size_t whole = size - size % kShaBlock;
  if (whole > 0) c.update(&ctx, data, whole);
  // The rest, the end mark, zeros and the length in bits (key block
  // included): one block, or two when the rest leaves no room for the length.
  const std::size_t rest = size - whole;
  const std::size_t tail_size = rest + 9 <= kShaBlock ? kShaBlock : 2 * kShaBlock;
  unsigned char tail[2 * kShaBlock];
  std::memcpy(tail, data + whole, rest);
  tail[rest] = 0x80;
  std::memset(tail + rest + 1, 0, tail_size - 8 - rest - 1);
  store_big_endian(tail + tail_size - 8, (static_cast<std::uint64_t>(kShaBlock) + size) * 8);
  c.update(&ctx, tail, tail_size);
  for (std::size_t k = 0; k < 8; ++k) store_big_endian(digest + 4 * k, std::uint32_t{ctx.h[k]});
}

}  // namespace

void JwtManager::write_signature(char* out, std::string_view data) const noexcept {
  const CryptoApi& c = *key_->api;
  unsigned char inner[SHA256_DIGEST_LENGTH], mac[SHA256_DIGEST_LENGTH];
  sha256_after_key_block(c, key_->inner, reinterpret_cast<const unsigned char*>(data.data()), data.size(), inner);
  sha256_after_key_block(c, key_->outer, inner, sizeof inner, mac);
  encode_base64url_at(out, std::string_view(reinterpret_cast<const char*>(mac), sizeof mac));
}

namespace {

// Payloads up to this size are written on the stack.
constexpr std::size_t kStackPayload = 2048;

// What a payload of plain text can need at most: names and punctuation, two
// numbers of up to 20 digits, the quotes and commas of the items.
template <class List>
std::size_t plain_payload_bound(std::string_view user_id, const List& roles, const List& permissions) noexcept {
  std::size_t n = 64 + 2 * 20 + user_id.size();
  for (const auto& item : roles) n += std::string_view(item).size() + 3;
  for (const auto& item : permissions) n += std::string_view(item).size() + 3;
  return n;
}

// The claims JSON written at `p`, which has room for plain_payload_bound;
// its end, or null when some text needs an escape (then the caller writes it
// the general way).
template <class List>
char* write_plain_payload(char* p, std::string_view user_id, std::uint64_t exp, std::uint64_t iat,
                          const List& roles, const List& permissions) noexcept {
  bool plain = true;
  auto put = [&](std::string_view text) {
    std::memcpy(p, text.data(), text.size());
    p += text.size();
  };
  auto put_string = [&](std::string_view text) {
    *p++ = '"';
    plain = plain && is_plain_string(text);
    put(text);
    *p++ = '"';
  };
  auto put_list = [&](const List& items) {
    *p++ = '[';
    bool first = true;
    for (const auto& item : items) {
      if (!first) *p++ = ',';
      first = false;
      put_string(std::string_view(item));
    }
    *p++ = ']';
  };
  put("{\"sub\":");
  put_string(user_id);
  put(times_text(exp, iat));
  put_list(roles);
  put(",\"permissions\":");
  put_list(permissions);
  *p++ = '}';
  return plain ? p : nullptr;
}

}  // namespace

template <class List>
Status JwtManager::write_token(std::string& out, std::string_view user_id, const List& roles,
                               const List& permissions) const {
  auto now = token_clock_now();
  if (!now) return fail(Error::other("System time error: second time provided was later than self"));
  if (!key_) return fail(Error::other("JWT encoding failed: " + libcrypto().get().error()));
  const std::uint64_t exp = util::saturating_add(*now, expiry_secs_);
  char stack[kStackPayload];
  std::string_view payload;
  if (plain_payload_bound(user_id, roles, permissions) <= sizeof stack) {
    if (char* end = write_plain_payload(stack, user_id, exp, *now, roles, permissions))
      payload = std::string_view(stack, static_cast<std::size_t>(end - stack));
  }
  // Text that needs escapes, or a large payload: one buffer per thread, its
  // capacity kept unless a rare huge token made it large.
  thread_local std::string built;
  struct Trim {
    ~Trim() {
      if (built.capacity() > 4096) std::string().swap(built);
    }
  } trim;
  if (payload.data() == nullptr) {
    built.clear();
    built += "{\"sub\":";
    append_claim_string(built, user_id);
    built += times_text(exp, *now);
    append_string_array(built, roles);
    built += ",\"permissions\":";
    append_string_array(built, permissions);
    built += '}';
    payload = built;
  }
  // Header, payload and signature are written in place, in one piece.
  const std::size_t at = out.size();
  const std::size_t signed_size = kOurHeaderSegment.size() + 1 + (payload.size() * 4 + 2) / 3;
  const std::size_t size = at + signed_size + 1 + kSignatureChars;
  // The callback returns the size it wrote: the size it is handed may be the
  // grown capacity.
  out.resize_and_overwrite(size, [&](char* p, std::size_t) {
    char* token = p + at;
    std::memcpy(token, kOurHeaderSegment.data(), kOurHeaderSegment.size());
    token[kOurHeaderSegment.size()] = '.';
    encode_base64url_at(token + kOurHeaderSegment.size() + 1, payload);
    token[signed_size] = '.';
    write_signature(token + signed_size + 1, std::string_view(token, signed_size));
    return size;
  });
  return {};
}

Result<std::string> JwtManager::generate_token(std::string_view user_id, std::vector<std::string> roles,
                                               std::vector<std::string> permissions) const {
  std::string token;
  if (auto ok = write_token(token, user_id, roles, permissions); !ok) return fail(std::move(ok.error()));
  return token;
}

Status JwtManager::append_token(std::string& out, std::string_view user_id, std::span<const std::string_view> roles,
                                std::span<const std::string_view> permissions) const {
  return write_token(out, user_id, roles, permissions);
}

Result<JwtClaims> JwtManager::validate_token(std::string_view token) const {
  // memrchr: the segments are long, and a bytewise search from the end is
  // a good part of a short call.
  const auto* last_dot =
      token.empty() ? nullptr : static_cast<const char*>(::memrchr(token.data(), '.', token.size()));
  if (!last_dot || last_dot == token.data()) return fail(decoding("InvalidToken"));
  const std::size_t last = static_cast<std::size_t>(last_dot - token.data());
  const auto* middle_dot = static_cast<const char*>(::memrchr(token.data(), '.', last));
  if (!middle_dot) return fail(decoding("InvalidToken"));
  const std::size_t middle = static_cast<std::size_t>(middle_dot - token.data());
  std::string_view header = token.substr(0, middle);
  std::string_view payload_segment = token.substr(middle + 1, last - middle - 1);
  std::string_view signature = token.substr(last + 1);

  if (auto ok = check_header(header); !ok) return fail(std::move(ok.error()));

  if (!key_) return fail(decoding(libcrypto().get().error()));
  std::array<char, kSignatureChars> expected;
  write_signature(expected.data(), token.substr(0, last));
  if (signature.size() != expected.size() || key_->api->memcmp(expected.data(), signature.data(), expected.size()) != 0)
    return fail(decoding("InvalidSignature"));

  // Decoded into a buffer per thread; a rare huge payload does not stay in it.
  thread_local std::string decoded;
  struct Trim {
    ~Trim() {
      if (decoded.capacity() > 4096) std::string().swap(decoded);
    }
  } trim;
  if (auto ok = decode_base64url_into(decoded, payload_segment); !ok)
    return fail(decoding("Base64 error: " + ok.error().message()));
  const std::string_view payload = decoded;

  std::uint64_t now = token_clock_now().value_or(0);
  std::uint64_t oldest = now > kJwtLeewaySecs ? now - kJwtLeewaySecs : 0;
  if (auto plain = PlainClaimsReader(payload).read()) {
    // No "aud" member: only the expiry is left to check.
    if (plain->exp < oldest) return fail(decoding("ExpiredSignature"));
    return std::move(*plain);
  }

  auto tree = util::json_parse(payload);
  if (!tree) return fail(decoding("JSON error: " + tree.error().message()));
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
  auto claims = claims_from_object(payload, *tree);
  if (!claims) return fail(std::move(claims.error()));

  if (claims->exp < oldest) return fail(decoding("ExpiredSignature"));
  if (auto aud = tree->find("aud"); aud != tree->end() && (aud->is_string() || is_string_array(*aud)))
    return fail(decoding("InvalidAudience"));
  return claims;
}

}  // namespace zorv::auth
