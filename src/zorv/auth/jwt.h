// Signed bearer tokens: HS256 JSON Web Tokens in the JWS compact form.
//
// A `JwtManager` holds one signing secret and one token lifetime and never
// changes after construction, so any number of threads may issue and check
// tokens on one manager at once. It remembers no token: a token issued by
// one manager validates with any manager built from the same secret.
//
// Token format: base64url (unpadded) of the header {"typ":"JWT","alg":"HS256"},
// ".", base64url of the compact claims {"sub","exp","iat","roles",
// "permissions"}, ".", base64url of the HMAC-SHA256 of the first two
// segments. HMAC comes from OpenSSL's libcrypto, opened when the first
// manager is built; each manager keeps its key's HMAC state (the hash state
// after the inner and the outer padded key), so a token costs only the
// hashing of its own bytes.
//
// Every failure is an `Other` error: "JWT decoding failed: <reason>" for a
// refused token (InvalidToken, InvalidAlgorithm, InvalidSignature,
// "Base64 error: ...", "JSON error: ...", "Missing required claim: exp",
// ExpiredSignature, InvalidAudience), "JWT encoding failed: ..." or
// "System time error: ..." when issuing. No secret appears in any text.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorv/base/error.h"

namespace zorv::auth {

struct JwtClaims {
  std::string sub;
  std::uint64_t exp = 0;
  std::uint64_t iat = 0;
  std::vector<std::string> roles;
  std::vector<std::string> permissions;
};

// Data only: no operation reads it.
struct JwtValidationOptions {
  bool validate_exp = true;
  bool validate_iat = true;
  std::vector<std::string> required_roles;
  std::vector<std::string> required_permissions;
};

// Seconds a token stays acceptable after its "exp".
inline constexpr std::uint64_t kJwtLeewaySecs = 60;

class JwtManager {
 public:
  // Fails with a Config error for an empty secret: an empty HMAC key would
  // let anyone forge tokens.
  static Result<JwtManager> create(std::string secret, std::uint64_t expiry_secs);

  // A token for `user_id` with iat = now and exp = now + expiry_secs
  // (saturating at 2^64 - 1).
  Result<std::string> generate_token(std::string_view user_id, std::vector<std::string> roles,
                                     std::vector<std::string> permissions) const;
  // The same token appended to `out`, the lists only read: for callers that
  // keep one buffer and hold the lists as views. On failure (the texts of
  // generate_token) `out` is unchanged.
  Status append_token(std::string& out, std::string_view user_id, std::span<const std::string_view> roles,
                      std::span<const std::string_view> permissions) const;
  // The claims of a token this manager's secret signed and that expired no
  // more than 60 s ago.
  Result<JwtClaims> validate_token(std::string_view token) const;

  std::uint64_t expiry_secs() const noexcept { return expiry_secs_; }

 private:
  struct HmacKey;  // the secret's HMAC state; jwt.cpp
  JwtManager(std::shared_ptr<const HmacKey> key, std::uint64_t expiry_secs)
      : key_(std::move(key)), expiry_secs_(expiry_secs) {}
  template <class List>
  Status write_token(std::string& out, std::string_view user_id, const List& roles, const List& permissions) const;
  // Writes the 43 characters of the base64url HMAC-SHA256 of `data` at
  // `out`. Requires key_.
  void write_signature(char* out, std::string_view data) const noexcept;

  std::shared_ptr<const HmacKey> key_;  // null when libcrypto could not be opened
  std::uint64_t expiry_secs_;
};

// Unpadded base64url ("-" and "_", no "=").
std::string base64url_encode(std::string_view bytes);
// Strict unpadded base64url: fails (Other, the description alone) on a
// symbol outside the alphabet, a length of 1 mod 4, or non-zero unused bits.
Result<std::string> base64url_decode(std::string_view text);

}  // namespace zorv::auth
