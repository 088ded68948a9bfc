#include "model/file.hpp"

#include <ostream>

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

void File::set_location(std::optional<Point> point) {
  if (point) {
    location.emplace(point->x, point->y);
  } else {
    location.reset();
  }
}

std::ostream& operator<<(std::ostream& stream, const File& file) {
  stream << "File { id: " << file.id << ", filename: " << file.filename << ", name: \"" << file.name
         << "\", time: " << to_nanoseconds(file.time) << ", location: ";
  if (file.location) {
    stream << "Some(" << *file.location << ")";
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
