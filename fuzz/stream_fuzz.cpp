// The readers of streams described only in their packets (MPEG transport and program streams,
// FLV) on the bytes of a file: packets, time stamps, sequence headers and parameter sets, and
// the user data of camcorders. The head they see is the first half of the input at most, so the
// reads past it and of the tail are fuzzed too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "media/flv.hpp"
#include "media/mpeg_stream.hpp"
#include "split_source.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const plimo::media::ByteSource source = plimo::fuzz::split_source(bytes);
  (void)plimo::media::read_transport_stream(source);
  (void)plimo::media::read_program_stream(source);
  (void)plimo::media::read_flv(source);
  return 0;
}
