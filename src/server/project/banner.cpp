/*
 * Builds the start-up banner as six strings: a blank line, the two logo lines, a blank line, the
 * styled local address with port and token, and a blank line. banner_text joins them into one
 * string, while print_banner writes each of them separately.
 */
#include "server/project/banner.hpp"

#include <array>

#include "platform/console.hpp"
#include "server/project/console_style.hpp"

namespace server {

namespace {

std::array<std::string, 6> banner_lines(std::uint16_t port, std::string_view token) {
  std::string address;
  address.append("  ").append(style::kBold).append("       http://localhost:").append(std::to_string(port));
  address.append("/").append(style::kReset).append(style::kGrey).append("?token=").append(token);
  address.append(style::kReset).append("\n");
  return {"\n", std::string(style::kLogoQuill), std::string(style::kLogoMote), "\n", std::move(address),
          "\n"};
}

}  // namespace

std::string banner_text(std::uint16_t port, std::string_view token) {
  std::string out;
  for (const std::string& line : banner_lines(port, token)) out += line;
  return out;
}

void print_banner(std::uint16_t port, std::string_view token) {
  for (const std::string& line : banner_lines(port, token)) platform::print_out(line);
}

}  // namespace server
