// The box walk of CR3 files (the raw track's size, the preview and thumbnail pictures) on the
// bytes of a file. The head it sees is the first half of the input at most, so the reads past it
// are fuzzed too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "media/byte_source.hpp"
#include "media/cr3.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  plimo::media::ByteSource source = plimo::media::memory_source(bytes);
  source.head = bytes.substr(0, size / 2);
  source.read_at = [bytes](std::uint64_t offset, std::size_t length, std::string&) {
    return offset > bytes.size() ? std::string_view() : bytes.substr(offset, length);
  };
  (void)plimo::media::read_cr3_preview(source);
  return 0;
}
