#pragma once

#include <optional>
#include <string_view>

#include "model/type.hpp"

namespace plimo::tags {

// The picture size that the first bytes of an image file state, for the formats whose header
// gives it plainly and which gexiv2 does not measure: PNG, GIF, BMP, ICO (the first entry), bare
// JPEG XL code streams and BigTIFF (when the first directory lies within `head`). None for
// anything else, and for sizes of zero.
[[nodiscard]] std::optional<Resolution> header_size(std::string_view head) noexcept;

// The coded size of the primary image of a HEIF file (HEIC, AVIF) from its "meta" box, which
// must lie within `head`; none when it cannot be found there.
[[nodiscard]] std::optional<Resolution> heif_size(std::string_view head) noexcept;

}  // namespace plimo::tags
