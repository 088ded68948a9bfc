#include "tui/picture.hpp"

#include <memory>
#include <new>

#include "media/pictures/image.hpp"

namespace plimo::cli::tui {
namespace {

// What the preview says when a picture cannot be had: the error's message, and its cause when
// it carries one.
std::string describe(const Error& error) {
  std::string text(error.message());
  if (const ErrorCause* cause = error.source()) text += ": " + cause->message;
  return text;
}

Picture to_rgba(const pictures::RgbImage& rgb) {
  Picture picture{rgb.width, rgb.height, {}};
  picture.rgba.resize(std::size_t{rgb.width} * rgb.height * 4);
  for (std::size_t i = 0, j = 0; i + 2 < rgb.pixels.size(); i += 3, j += 4) {
    picture.rgba[j] = rgb.pixels[i];
    picture.rgba[j + 1] = rgb.pixels[i + 1];
    picture.rgba[j + 2] = rgb.pixels[i + 2];
    picture.rgba[j + 3] = 255;
  }
  return picture;
}

PictureResult load_picture(const Utf8Path& path, std::optional<PixelSize> fit) {
  try {
    // The library decodes every format it catalogues (in the codec module, loaded at the first
    // picture) and scales with the same Lanczos3 resizer as the thumbnails.
    auto image = pictures::load_image(std::filesystem::path(path.native()));
    if (!image) return tl::unexpected(describe(image.error()));
    auto rgb =
        fit ? pictures::resize_image(*image, fit->width, fit->height) : pictures::to_rgb(*image);
    if (!rgb) return tl::unexpected(describe(rgb.error()));
    return to_rgba(*rgb);
  } catch (const std::bad_alloc&) {
    return tl::unexpected(std::string("Out of memory"));
  }
}

}  // namespace

PictureLoader default_picture_loader() { return load_picture; }

PictureLoader remembering(PictureLoader loader) {
  struct Last {
    Utf8Path path;
    std::optional<PixelSize> fit;
    std::optional<PictureResult> result;
  };

  auto last = std::make_shared<Last>();
  return [loader = std::move(loader), last](const Utf8Path& path,
                                            std::optional<PixelSize> fit) -> PictureResult {
    if (last->result && last->path == path && last->fit == fit && last->result->has_value()) {
      return *last->result;
    }
    PictureResult result = loader(path, fit);
    last->path = path;
    last->fit = fit;
    last->result = result;
    return result;
  };
}

}  // namespace plimo::cli::tui
