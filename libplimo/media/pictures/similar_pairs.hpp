#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "media/pictures/fingerprint.hpp"

namespace plimo::pictures {

// The pairs (i, j), i < j, of fingerprints whose looks_distance is at most `threshold`, each
// once, in no particular order.
//
// Not every pair is compared: the hashes are cut into m pieces, and two hashes within the
// threshold have some piece within threshold / m bits of each other (were every piece further,
// the pieces would add up to more). Each piece of every hash is filed in a table by its value;
// a hash looks up the values within that radius of its own pieces and compares only the hashes
// filed there. m is chosen for the number of hashes: pieces of about as many bits as it takes
// to tell them apart, so a look-up finds a few hashes.
[[nodiscard]] std::vector<std::pair<std::uint32_t, std::uint32_t>> similar_pairs(
    std::span<const Fingerprint> fingerprints, int threshold);

}  // namespace plimo::pictures
