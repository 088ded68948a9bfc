#pragma once

#include <ostream>

#include "media/sniffer.hpp"
#include "model/type.hpp"
#include "places/point.hpp"

// How GoogleTest shows the media values in failure messages. Resolutions print their plain
// fields, so these tests do not depend on the catalogue's own formatting.
namespace plimo {

inline void PrintTo(const Kind& kind, std::ostream* stream) {
  *stream << name_of(kind.category) << " " << kind.mime << " (." << kind.extension << ")";
}

inline void PrintTo(const Resolution& resolution, std::ostream* stream) {
  *stream << resolution.x << "x" << resolution.y;
}

inline void PrintTo(const Point& point, std::ostream* stream) {
  *stream << "(" << point.x << ", " << point.y << ")";
}

}  // namespace plimo
