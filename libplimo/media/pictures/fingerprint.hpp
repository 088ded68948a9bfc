#pragma once

// The looks of a picture as a few bits: two perceptual hashes that stay close when a picture is
// resized, re-encoded, converted to another format, stripped of its metadata, lightly cropped
// or made brighter, and differ when the picture shows something else.

#include <bit>
#include <cstdint>

#include "media/pictures/image.hpp"

namespace plimo::pictures {

// Two 64-bit hashes of the picture: its grey levels are reduced to 32 × 32 cells, each cell
// replaced by its rank among them (so that a lighter or darker copy keeps them), and the signs
// of the 63 lowest frequencies of their cosine transform against their median make the bits.
// One hash is of the whole frame, one of the part left when kInsetPerSide of each side is cut
// away: a copy cropped by about that much looks like the original's inset, so a crop is matched
// without widening the threshold for every picture.
struct Fingerprint {
  std::uint64_t whole = 0;
  std::uint64_t inset = 0;

  friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

// The share of the width and of the height that the inset leaves out on each side.
inline constexpr double kInsetPerSide = 0.04;

// The number of differing bits of two hashes.
[[nodiscard]] constexpr int hash_distance(std::uint64_t left, std::uint64_t right) noexcept {
  return std::popcount(left ^ right);
}

// How far two pictures look apart: their whole frames, or the whole frame of one against the
// inset of the other (one of them is a crop of the other), whichever is closest.
[[nodiscard]] constexpr int looks_distance(const Fingerprint& left,
                                           const Fingerprint& right) noexcept {
  const int whole = hash_distance(left.whole, right.whole);
  const int cropped_right = hash_distance(left.inset, right.whole);
  const int cropped_left = hash_distance(left.whole, right.inset);
  return whole < cropped_right ? (whole < cropped_left ? whole : cropped_left)
                               : (cropped_right < cropped_left ? cropped_right : cropped_left);
}

// Two pictures whose looks_distance is at most this look the same. The hash of a picture with any
// detail has 31 of its 63 bits set (those above the median), so distances are even, and 4 means
// that at most two of the set bits moved. Chosen on generated pictures and their variants
// (tests/media/fingerprint_test, bench/similar-vs-findimagedupes.sh): the variants of both sets lie
// within 4 (a 2 % crop, a half size, a brighter copy), distinct pictures 12 or more apart, the same
// scene with its figure moved 14 or more. A wider threshold would cost the index of a million
// pictures ten times as much (see similar_pairs) for variants that the sets do not have.
inline constexpr int kSimilarDistance = 4;

// The fingerprint of a picture in 8-bit RGB. A picture without pixels gives the fingerprint of
// a black one.
[[nodiscard]] Fingerprint fingerprint_of(const RgbImage& image);

// The fingerprint of a decoded picture of any layout (turned into 8-bit RGB first).
[[nodiscard]] Result<Fingerprint> fingerprint_of(const Image& image);

// The smallest side a picture needs to give the same fingerprint as at its full size: a decode
// at a reduced scale (JPEG's DCT scaling) may stop there.
inline constexpr std::uint32_t kFingerprintSource = 128;

// Decodes the picture at `path` at a reduced scale and gives its fingerprint. The errors are
// those of load_image_for_thumbnail.
[[nodiscard]] Result<Fingerprint> fingerprint_file(const std::filesystem::path& path);

}  // namespace plimo::pictures
