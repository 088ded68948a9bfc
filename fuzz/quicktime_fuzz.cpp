// The movie header reader of MP4, QuickTime and 3GP files on the bytes of a file.
#include <cstddef>
#include <cstdint>

#include "input_file.hpp"
#include "media/containers/quicktime.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static plimo::fuzz::InputFile input("video.mov");
  (void)plimo::containers::read_quicktime(input.write(data, size));
  return 0;
}
