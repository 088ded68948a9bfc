// The sniffer and the header size reader on the first bytes of a file.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "media/sniffer.hpp"
#include "media/tags/header_size.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto head = std::as_bytes(std::span(data, size));
  if (const auto kind = plimo::sniff(head)) {
    // The strings of a kind are static and whole.
    if (kind->mime.empty() || kind->extension.empty()) __builtin_trap();
  }
  const auto resolution =
      plimo::tags::header_size(std::string_view(reinterpret_cast<const char*>(data), size));
  if (resolution && (resolution->x <= 0 || resolution->y <= 0)) __builtin_trap();
  return 0;
}
