// XMP sidecars through exiv2's XMP parser, as an update reads them: bounded, refused when they
// declare entities, then parsed from memory.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "media/tags/exiv2.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)plimo::tags::read_sidecar_text(text);
  return 0;
}
