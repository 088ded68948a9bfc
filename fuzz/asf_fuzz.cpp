// The ASF header object reader on the bytes of a file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/byte_source.hpp"
#include "media/containers/asf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)plimo::containers::read_asf_header(plimo::memory_source(bytes));
  return 0;
}
