#include "media/pictures/fingerprint.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>

#include "media/pictures/similar_pairs.hpp"
#include "support/media_fixtures.hpp"
#include "support/picture_variants.hpp"
#include "support/support.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;
using pictures::Fingerprint;
using pictures::fingerprint_file;
using pictures::kSimilarDistance;
using pictures::looks_distance;

constexpr unsigned kScenes[] = {1, 2, 3, 4, 5, 6};

Fingerprint fingerprint_at(const fs::path& path) {
  auto fingerprint = fingerprint_file(path);
  EXPECT_TRUE(fingerprint.has_value()) << path << ": " << fingerprint.error().message();
  return fingerprint.value_or(Fingerprint{});
}

TEST(Fingerprint, EveryVariantOfAPictureLooksLikeIt) {
  const test::TempDir dir;
  int widest = 0;
  for (const unsigned seed : kScenes) {
    const test::Pixels original = test::scene(seed);
    const fs::path folder = dir.path() / std::to_string(seed);
    test::write_original(folder / "original.jpg", original);
    const Fingerprint reference = fingerprint_at(folder / "original.jpg");
    for (const test::Variant& variant : test::picture_variants()) {
      variant.write(folder / variant.name, original);
      const int distance = looks_distance(reference, fingerprint_at(folder / variant.name));
      widest = std::max(widest, distance);
      std::cout << "scene " << seed << " " << variant.name << ": " << distance << "\n";
      EXPECT_LE(distance, kSimilarDistance) << "scene " << seed << ", " << variant.name;
    }
  }
  std::cout << "widest distance of a variant: " << widest << "\n";
}

TEST(Fingerprint, DistinctPicturesDoNotLookAlike) {
  const test::TempDir dir;
  std::vector<std::pair<std::string, Fingerprint>> pictures;
  for (const unsigned seed : kScenes) {
    const fs::path path = dir.path() / (std::to_string(seed) + ".jpg");
    test::write_original(path, test::scene(seed));
    pictures.emplace_back(path.filename().native(), fingerprint_at(path));
  }
  // The same scene a moment later, its figure moved across: another photo.
  for (const unsigned seed : kScenes) {
    const fs::path path = dir.path() / (std::to_string(seed) + "-later.jpg");
    test::write_original(path, test::scene(seed, 0.55));
    const int distance = looks_distance(pictures[seed - 1].second, fingerprint_at(path));
    std::cout << "scene " << seed << " a moment later: " << distance << "\n";
    EXPECT_GT(distance, kSimilarDistance) << "scene " << seed;
  }
  int closest = 64;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    for (std::size_t j = i + 1; j < pictures.size(); ++j) {
      const int distance = looks_distance(pictures[i].second, pictures[j].second);
      closest = std::min(closest, distance);
      EXPECT_GT(distance, kSimilarDistance) << pictures[i].first << " " << pictures[j].first;
    }
  }
  std::cout << "closest distinct pictures: " << closest << "\n";
}

// The index finds exactly the pairs that comparing every pair finds, for thresholds that put
// one, two or several bits' radius in each piece, among random hashes and hashes planted
// within and just beyond the threshold of another (crops included: a whole frame near another's
// inset).
TEST(SimilarPairs, FindsWhatComparingEveryPairFinds) {
  struct Case {
    std::size_t count;
    int threshold;
  };

  const Case cases[] = {{2, 0}, {50, 3}, {300, 8}, {2000, 8}, {2000, 12}, {5000, 5}};
  for (const Case& test_case : cases) {
    SCOPED_TRACE(testing::Message() << test_case.count << " at " << test_case.threshold);
    std::mt19937_64 random(test_case.count * 31 + static_cast<unsigned>(test_case.threshold));
    const auto flip = [&](std::uint64_t hash, int bits) {
      for (int i = 0; i < bits; ++i) hash ^= std::uint64_t{1} << (random() % 64);
      return hash;
    };
    std::vector<Fingerprint> looks;
    for (std::size_t i = 0; i < test_case.count; ++i) {
      if (i % 3 == 1) {
        // Near the previous one: its whole frame, or its inset (a crop of it).
        const Fingerprint& near = looks.back();
        const int bits =
            static_cast<int>(random() % static_cast<unsigned>(test_case.threshold + 3));
        looks.push_back(Fingerprint{flip(i % 2 == 0 ? near.whole : near.inset, bits), random()});
      } else {
        looks.push_back(Fingerprint{random(), random()});
      }
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> expected;
    for (std::uint32_t i = 0; i < looks.size(); ++i) {
      for (std::uint32_t j = i + 1; j < looks.size(); ++j) {
        if (looks_distance(looks[i], looks[j]) <= test_case.threshold) expected.emplace_back(i, j);
      }
    }
    auto found = pictures::similar_pairs(looks, test_case.threshold);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
    EXPECT_FALSE(expected.empty() && test_case.count > 2);
  }
}

TEST(LooksDistance, TakesTheClosestOfTheWholeFramesAndAFrameAgainstAnInset) {
  struct Case {
    Fingerprint left;
    Fingerprint right;
    int distance;
  };

  const Case cases[] = {
      {{0, 0}, {0, 0}, 0},
      {{0xFF, 0xFF00}, {0, 0xFF0000}, 8},  // the whole frames are nearest
      {{0xFFFF, 0xF1}, {0xF0, 0}, 1},      // the left inset is nearest the right frame
      {{0x3, 0xF0F0}, {~0ULL, 0x1}, 1},    // the left frame is nearest the right inset
      {{~0ULL, 0}, {0, ~0ULL}, 0},         // each frame is the other's inset
  };
  for (const Case& test_case : cases) {
    EXPECT_EQ(looks_distance(test_case.left, test_case.right), test_case.distance);
    EXPECT_EQ(looks_distance(test_case.right, test_case.left), test_case.distance);
  }
}

}  // namespace
}  // namespace plimo
