// The other video containers, read through libavformat, on the bytes of a file.
#include <cstddef>
#include <cstdint>

#include "input_file.hpp"
#include "media/containers/container.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static plimo::fuzz::InputFile input("video.mp4");
  (void)plimo::containers::read_container(input.write(data, size));
  return 0;
}
