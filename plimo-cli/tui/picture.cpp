#include "tui/picture.hpp"

#include <memory>

namespace plimo::cli::tui {

PictureLoader default_picture_loader() {
  return [](const Utf8Path&, std::optional<PixelSize>) -> PictureResult {
    return tl::unexpected(std::string("Image decoding is not available in this build yet"));
  };
}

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
