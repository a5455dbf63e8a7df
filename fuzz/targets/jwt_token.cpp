// The token decoder: any text is a token with its claims or a refusal, never a
// crash. The input is tried three ways: as a whole token; as the claims of a
// token with our header and a correct signature (so the claims reader is
// reached past the signature check); and, split at its first newline, as a
// signed header and claims pair. Base64url text decodes back to what was
// encoded.
// links: zorv_sub_auth crypto
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zorv/auth/jwt.h"

namespace {

constexpr std::string_view kSecret = "fuzz-signing-secret";

std::string sign(std::string_view header_json, std::string_view claims_json) {
  std::string token = zorv::auth::base64url_encode(header_json) + "." + zorv::auth::base64url_encode(claims_json);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), kSecret.data(), static_cast<int>(kSecret.size()),
       reinterpret_cast<const unsigned char*>(token.data()), token.size(), mac, &len);
  return token + "." + zorv::auth::base64url_encode(std::string_view(reinterpret_cast<const char*>(mac), len));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto manager = zorv::auth::JwtManager::create(std::string(kSecret), 3600);
  if (!manager) std::abort();
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  (void)manager->validate_token(input);

  auto decoded = zorv::auth::base64url_decode(zorv::auth::base64url_encode(input));
  if (!decoded || *decoded != input) std::abort();
  (void)zorv::auth::base64url_decode(input);

  (void)manager->validate_token(sign(R"({"typ":"JWT","alg":"HS256"})", input));
  if (auto nl = input.find('\n'); nl != std::string_view::npos)
    (void)manager->validate_token(sign(input.substr(0, nl), input.substr(nl + 1)));
  return 0;
}
