// The GPX step on the bytes of a .gpx file.
#include <cstddef>
#include <cstdint>

#include "input_file.hpp"
#include "media/tags/gpx.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static plimo::fuzz::InputFile input("track.gpx");
  (void)plimo::tags::read_gpx(input.write(data, size));
  return 0;
}
