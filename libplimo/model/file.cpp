/*
 * Builds a File from its row record and works out two things on demand, its thumbnail path and its
 * place. Both public constructors end in the private one and differ in how the full path is made.
 * The thumbnail is one text plus a form that says how to read it, so the two change together. The
 * place is a number kept beside the position: set_location forgets it, place_index finds it again,
 * and location and the stream output go through place_index.
 */
#include "model/file.hpp"

#include <ostream>

#include "model/thumbnail_name.hpp"
#include "places/geocoder.hpp"

namespace plimo {

// The private constructor takes `datas` by reference, so the move here is only a cast and the path
// can be read from it in either order of evaluation.
File::File(file::Datas datas, std::optional<Utf8Path> thumbnail_path)
    : File(FilePath(datas.filename.native()), std::move(datas)) {
  set_thumbnail(std::move(thumbnail_path));
}

File::File(file::Datas datas, SharedText folder)
    : File(FilePath(std::move(folder), datas.filename.native()), std::move(datas)) {}

File::File(FilePath path, file::Datas&& datas)
    : id(datas.id),
      filename(std::move(path)),
      name(std::move(datas.name)),
      time(datas.time),
      duration(datas.duration),
      resolution(datas.resolution),
      typ(datas.typ) {
  set_location(datas.position);
}

// The two directory forms derive the name from `filename` on each call, so they follow a change of
// it; a whole path does not.
std::optional<Utf8Path> File::thumbnail() const {
  switch (thumbnail_text_) {
    case ThumbnailText::None:
      return std::nullopt;
    case ThumbnailText::Directory:
      return Utf8Path(*thumbnail_) / thumbnail_name(filename.filename());
    case ThumbnailText::DirectoryFullName:
      return Utf8Path(*thumbnail_) / full_thumbnail_name(filename.filename());
    case ThumbnailText::Whole:
      return Utf8Path(*thumbnail_);
  }
  return std::nullopt;
}

void File::set_thumbnail(std::optional<Utf8Path> path) {
  if (!path) {
    thumbnail_ = SharedText();
    thumbnail_text_ = ThumbnailText::None;
    return;
  }
  // A thumbnail where the catalogue would look for it keeps only its directory, as the loader's
  // do; the directory's text is shared with the thumbnail before when it is the same.
  const std::string_view directory = path->parent();
  const Utf8Path folder(directory);
  const ThumbnailText form = folder / thumbnail_name(filename.filename()) == *path
                                 ? ThumbnailText::Directory
                             : folder / full_thumbnail_name(filename.filename()) == *path
                                 ? ThumbnailText::DirectoryFullName
                                 : ThumbnailText::Whole;
  // A path without a directory is kept whole, even when its name is the derived one.
  if (!directory.empty() && form != ThumbnailText::Whole) {
    // The form is tested before the text is read, because under None there is no text to
    // dereference.
    const bool shared = (thumbnail_text_ == ThumbnailText::Directory ||
                         thumbnail_text_ == ThumbnailText::DirectoryFullName) &&
                        *thumbnail_ == directory;
    if (!shared) thumbnail_ = SharedText(std::string(directory));
    thumbnail_text_ = form;
    return;
  }
  thumbnail_ = SharedText(path->native());
  thumbnail_text_ = ThumbnailText::Whole;
}

// A null directory means no thumbnail, whatever `full_name` says.
void File::set_thumbnail_in(SharedText directory, bool full_name) noexcept {
  thumbnail_ = std::move(directory);
  const ThumbnailText form =
      full_name ? ThumbnailText::DirectoryFullName : ThumbnailText::Directory;
  thumbnail_text_ = thumbnail_ ? form : ThumbnailText::None;
}

void File::set_location(std::optional<Point> point) noexcept {
  has_position_ = point.has_value();
  position_ = point.value_or(Point{});
  // Without this reset place_index would go on answering for the old position.
  place_ = kPlaceUnknown;
}

// Although const, the first call for a position writes place_.
std::optional<std::uint32_t> File::place_index() const {
  if (!has_position_) return std::nullopt;
  if (place_ == kPlaceUnknown) place_ = GEOCODER->place_index_at(position_.x, position_.y);
  return place_;
}

std::optional<Location> File::location() const {
  const auto index = place_index();
  if (!index) return std::nullopt;
  return Location(position_, (*GEOCODER)[*index]);
}

// Printing a file with a position can run the place search, since it asks for location().
std::ostream& operator<<(std::ostream& stream, const File& file) {
  stream << "File { id: " << file.id << ", filename: " << file.filename << ", name: \"" << file.name
         << "\", time: " << to_nanoseconds(file.time) << ", location: ";
  if (const auto location = file.location()) {
    stream << "Some(" << *location << ")";
  } else {
    stream << "None";
  }
  stream << ", typ: " << file.typ << ", thumbnail: ";
  if (const auto thumbnail = file.thumbnail()) {
    stream << "Some(" << *thumbnail << ")";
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
