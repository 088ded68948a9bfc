#pragma once

#include <random>
#include <string>

#include "model/folder.hpp"
#include "model/time.hpp"

namespace plimo::bench {

// Fills `root` with 50 files in each of `folders` folders (100,000 files in 2,000 folders by
// default) over 20 years; half have a position somewhere on land or sea. Ids start at 2, after
// the root's.
inline void fill_synthetic_library(Folder& root, int folders = 2000) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> latitude(-60, 70);
  std::uniform_real_distribution<double> longitude(-180, 180);
  std::int64_t id = 2;
  for (int f = 0; f < folders; ++f) {
    Folder& folder = root.add_folder({"event-" + std::to_string(f), id++});
    for (int i = 0; i < 50; ++i) {
      file::Datas datas;
      datas.id = id++;
      datas.filename = "IMG_" + std::to_string(i) + ".jpg";
      datas.name = "IMG_" + std::to_string(i);
      datas.time = clamp_date_time(1'000'000'000 + f * 86'400 + i);
      if (i % 2 == 0) datas.position = Point{latitude(random), longitude(random)};
      datas.resolution = Resolution{4000, 3000};
      folder.add_file(std::move(datas), std::nullopt);
    }
  }
}

}  // namespace plimo::bench
