#include "model/file.hpp"

#include <ostream>

#include "places/geocoder.hpp"

namespace plimo {

File::File(file::Datas datas, std::optional<Utf8Path> thumbnail_path)
    : id(datas.id),
      filename(std::move(datas.filename)),
      name(std::move(datas.name)),
      time(datas.time),
      typ(datas.typ),
      thumbnail(std::move(thumbnail_path)),
      resolution(datas.resolution),
      duration(datas.duration) {
  set_location(datas.position);
}

void File::set_location(std::optional<Point> point) noexcept {
  has_position_ = point.has_value();
  position_ = point.value_or(Point{});
  place_ = kPlaceUnknown;
}

std::optional<std::uint32_t> File::place_index() const {
  if (!has_position_) return std::nullopt;
  if (place_ == kPlaceUnknown) place_ = GEOCODER->nearest_index(position_.x, position_.y);
  return place_;
}

std::optional<Location> File::location() const {
  const auto index = place_index();
  if (!index) return std::nullopt;
  return Location(position_, (*GEOCODER)[*index]);
}

std::ostream& operator<<(std::ostream& stream, const File& file) {
  stream << "File { id: " << file.id << ", filename: " << file.filename << ", name: \"" << file.name
         << "\", time: " << to_nanoseconds(file.time) << ", location: ";
  if (const auto location = file.location()) {
    stream << "Some(" << *location << ")";
  } else {
    stream << "None";
  }
  stream << ", typ: " << file.typ << ", thumbnail: ";
  if (file.thumbnail) {
    stream << "Some(" << *file.thumbnail << ")";
  } else {
    stream << "None";
  }
  stream << ", resolution: ";
  if (file.resolution) {
    stream << "Some(" << file.resolution->x << "x" << file.resolution->y << ")";
  } else {
    stream << "None";
  }
  stream << ", duration: ";
  if (file.duration) {
    stream << "Some(" << file.duration->count() << "ns)";
  } else {
    stream << "None";
  }
  return stream << " }";
}

}  // namespace plimo
