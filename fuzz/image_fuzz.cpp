// Picture decoding on the bytes of an image file: every decoder of the codec module, chosen by
// the bytes, both whole and at the reduced scale thumbnails use.
#include <cstddef>
#include <cstdint>

#include "input_file.hpp"
#include "media/pictures/image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static plimo::fuzz::InputFile input("image");
  const auto& path = input.write(data, size);
  if (auto image = plimo::pictures::load_image(path)) {
    // A picture that decodes holds exactly the bytes its size and layout say.
    const std::size_t expected = std::size_t{image->width} * image->height *
                                 plimo::pictures::channels_of(image->layout) *
                                 plimo::pictures::sample_size_of(image->layout);
    if (image->pixels.size() != expected) __builtin_trap();
  }
  (void)plimo::pictures::load_image_for_thumbnail(path, 128);
  return 0;
}
