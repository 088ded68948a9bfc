#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "model/path.hpp"

namespace plimo::cli::tui {

// Decoded 8-bit RGBA pixels, rows without padding.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// A size in pixels that a picture is scaled to fit.
struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The error of a picture that could not be had: its own message, shown after "Cannot create
// preview: ".
using PictureResult = tl::expected<Picture, std::string>;

// Gives the pixels of the image file at `path`: as it is decoded when `fit` is none (the
// thumbnails, which are small already), else scaled to fit the size as the library's resizer
// does (the width for a picture wider than high, the height otherwise).
using PictureLoader =
    std::function<PictureResult(const Utf8Path& path, std::optional<PixelSize> fit)>;

// The loader the browser uses: the library's image loading and resizing.
[[nodiscard]] PictureLoader default_picture_loader();

// A loader that keeps the last picture it gave, so the frames drawn while one file stays
// selected decode it once.
[[nodiscard]] PictureLoader remembering(PictureLoader loader);

}  // namespace plimo::cli::tui
