// The readers of streams described only in their packets (MPEG transport and program streams,
// FLV) on the bytes of a file: packets, time stamps, sequence headers and parameter sets, and
// the user data of camcorders. The head they see is the first half of the input at most, so the
// reads past it and of the tail are fuzzed too. The same bytes are also read as an elementary
// stream of each coding, which reaches the parsers of every parameter set directly.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "media/containers/flv.hpp"
#include "media/containers/mpeg_stream.hpp"
#include "media/containers/video_parameters.hpp"
#include "split_source.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const plimo::ByteSource source = plimo::fuzz::split_source(bytes);
  (void)plimo::containers::read_transport_stream(source);
  (void)plimo::containers::read_program_stream(source);
  (void)plimo::containers::read_flv(source);
  using plimo::containers::VideoCoding;
  for (const VideoCoding coding : {VideoCoding::Mpeg12, VideoCoding::Mpeg4, VideoCoding::H264,
                                   VideoCoding::H265, VideoCoding::Vc1, VideoCoding::Other}) {
    (void)plimo::containers::read_stream_start(bytes, coding);
  }
  return 0;
}
