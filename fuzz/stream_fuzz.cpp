// The readers of streams described only in their packets (MPEG transport and program streams,
// FLV) on the bytes of a file: packets, time stamps, sequence headers and parameter sets, and
// the user data of camcorders. The head they see is the first half of the input at most, so the
// reads past it and of the tail are fuzzed too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "media/byte_source.hpp"
#include "media/flv.hpp"
#include "media/mpeg_stream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  plimo::media::ByteSource source = plimo::media::memory_source(bytes);
  source.head = bytes.substr(0, size / 2);
  source.read_at = [bytes](std::uint64_t offset, std::size_t length, std::string&) {
    return offset > bytes.size() ? std::string_view() : bytes.substr(offset, length);
  };
  (void)plimo::media::read_transport_stream(source);
  (void)plimo::media::read_program_stream(source);
  (void)plimo::media::read_flv(source);
  return 0;
}
