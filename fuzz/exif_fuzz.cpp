// The EXIF, XMP and IPTC step through gexiv2 on the bytes of an image file.
#include <cstddef>
#include <cstdint>

#include "input_file.hpp"
#include "media/exiv2.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static plimo::fuzz::InputFile input("image.jpg");
  (void)plimo::media::read_image_metadata(input.write(data, size));
  return 0;
}
