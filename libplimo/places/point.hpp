#pragma once

namespace plimo {

// A position in decimal degrees: x is the latitude, y the longitude.
struct Point {
  double x = 0.0;
  double y = 0.0;

  friend bool operator==(const Point&, const Point&) = default;
};

}  // namespace plimo
