// The Matroska step on the bytes of a .mkv file.
#include <cstddef>
#include <cstdint>

#include "input_file.hpp"
#include "media/containers/matroska.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static plimo::fuzz::InputFile input("video.mkv");
  (void)plimo::containers::read_matroska(input.write(data, size));
  return 0;
}
