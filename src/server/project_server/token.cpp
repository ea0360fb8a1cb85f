#include "server/project_server/token.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "common/os_error.hpp"

namespace server {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// The largest multiple of 62 that fits in a byte: bytes below it map
// uniformly onto the alphabet.
constexpr unsigned kAccepted = 256 / kAlphabet.size() * kAlphabet.size();

}  // namespace

common::Result<std::string> generate_token() {
  std::string token;
  token.reserve(kTokenLength);
  std::array<unsigned char, 64> bytes{};
  while (token.size() < kTokenLength) {
    const ssize_t n = ::getrandom(bytes.data(), bytes.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return common::Error("failed to generate the access token: " + common::os_error_text(errno));
    }
    for (ssize_t i = 0; i < n && token.size() < kTokenLength; ++i) {
      if (bytes[i] < kAccepted) token.push_back(kAlphabet[bytes[i] % kAlphabet.size()]);
    }
  }
  return token;
}

}  // namespace server
