#include "media/file_info.hpp"

#include <fmt/format.h>

#include <cmath>

#include "media/dates.hpp"
#include "media/readers.hpp"
#include "media/sniffer.hpp"
#include "media/tags/exiv2.hpp"
#include "media/tags/gpx.hpp"
#include "media/tags/header_size.hpp"
#include "platform/log.hpp"
#include "platform/regular_file.hpp"

namespace plimo {

namespace fs = std::filesystem;

namespace {

// What the readers of one file have found so far.
struct Found {
  file::Datas datas;
  std::optional<Type> type;
  std::optional<DateTime> time;
  // An image's dates other than its original one, in order of preference.
  std::vector<tags::TaggedDate> tagged_dates;
};

// An image: what exiv2 reads of its tags, then the sizes its container and its header state.
Status read_picture(FileHead& file, std::string_view mime, const Readers& readers, Found& found) {
  auto image = tags::read_image_metadata(file, mime);
  if (!image) return fail(std::move(image.error()));
  found.type = Type::Image;
  if (*image) {
    const tags::ImageMetadata& metadata = **image;
    if (metadata.date_time_original) {
      found.time = parse_exif_date_time(*metadata.date_time_original);
    }
    if (metadata.panoramic) found.type = Type::PanoramicImage;
    found.tagged_dates = metadata.other_dates;
    found.datas.position = metadata.position;
    found.datas.resolution = metadata.resolution;
    found.datas.tags = metadata.tags;
    for (const std::string& problem : metadata.tag_problems) {
      SPDLOG_LOGGER_DEBUG(&log::file(), "`{}`: {}, ignored", log::escaped(file.path().native()),
                          log::escaped(problem));
    }
  }
  if (readers.coded_size) {
    if (auto coded = readers.coded_size(file)) found.datas.resolution = coded;
  }
  if (!found.datas.resolution && readers.size_without_tags) {
    found.datas.resolution = readers.size_without_tags(file);
  }
  if (!found.datas.resolution) {
    // gexiv2 measures neither icons nor bare JPEG XL code streams, nor some PNG, GIF, BMP and
    // BigTIFF files; their headers say it plainly.
    found.datas.resolution = tags::header_size(file.head());
  }
  return {};
}

// The first of an image's other dates that reads as one. A date without a time of day (IPTC
// DateCreated alone, an XMP date "2023-05-12") would set the picture at midnight: it ranks after
// every tag that has a time.
std::optional<DateTime> date_from_tags(const std::vector<tags::TaggedDate>& dates) {
  const auto timeless = [](const tags::TaggedDate& date) {
    return date.syntax == tags::DateSyntax::Iso && date.text.size() == 10;
  };
  for (const bool date_alone : {false, true}) {
    for (const tags::TaggedDate& date : dates) {
      if (timeless(date) != date_alone) continue;
      const auto time = date.syntax == tags::DateSyntax::Exif ? parse_exif_date_time(date.text)
                                                              : parse_iso_date_time(date.text);
      if (time) return time;
    }
  }
  return std::nullopt;
}

// A video: what its container says. A date at the start of the file's name wins over the
// container's.
Status read_video(const FileHead& file, const Readers& readers, bool dated_by_name, Found& found) {
  auto container = readers.container(file);
  if (!container) {
    if (readers.unreadable == UnreadableContainer::FailsTheFile) {
      return fail(std::move(container.error()));
    }
    SPDLOG_LOGGER_DEBUG(&log::file(), "Cannot read the container of `{}`: {}",
                        log::escaped(file.path().native()),
                        container.error().source() ? container.error().source()->message : "");
    return {};
  }
  if (!dated_by_name && container->local_created) {
    found.time = container->local_created;
  } else if (!dated_by_name && container->created) {
    found.time = container->position ? local_time_at(*container->position, *container->created)
                                     : DateTime(container->created->time_since_epoch());
  }
  found.datas.resolution = container->resolution;
  found.datas.position = container->position;
  found.datas.duration = container->duration;
  return {};
}

// A GPX track: where and when its first point lies, and how long it lasts. Its times are UTC;
// the track is dated by the wall clock at its first point, as a video is.
Status read_track(const fs::path& path, Found& found) {
  auto track = tags::read_gpx(path);
  if (!track) return fail(std::move(track.error()));
  if (track->position) found.datas.position = track->position;
  if (track->start) {
    const std::chrono::sys_time<std::chrono::nanoseconds> utc(track->start->time_since_epoch());
    found.time = track->position ? local_time_at(*track->position, utc) : *track->start;
  }
  found.datas.duration = track->duration;
  found.type = Type::Gpx;
  return {};
}

// A position outside the globe, a size that cannot be stored or a playing time beyond any real one
// is damage, not data.
void drop_impossible_values(file::Datas& datas) {
  if (datas.position &&
      !(std::fabs(datas.position->x) <= 90.0 && std::fabs(datas.position->y) <= 180.0)) {
    datas.position.reset();
  }
  if (datas.resolution && (datas.resolution->x < 1 || datas.resolution->y < 1)) {
    datas.resolution.reset();
  }
  if (datas.duration &&
      (*datas.duration < Duration::zero() || *datas.duration > kLongestDuration)) {
    datas.duration.reset();
  }
}

// The record of what was found, once a reader has said what the file is: impossible values
// dropped, and dated by the file system when no reader could.
Result<file::Datas> record(const FileHead& file, Found found) {
  if (!found.type) {
    return fail(Error(ErrorKind::Io,
                      ErrorCause::text(fmt::format("`{}` is not an image, a video or a GPX track",
                                                   file.path().native()))));
  }
  found.datas.typ = *found.type;
  drop_impossible_values(found.datas);
  if (!found.time) {
    auto from_disk = file_system_time(file.status());
    if (!from_disk) return fail(from_disk.error());
    found.time = *from_disk;
  }
  found.datas.time = *found.time;
  return std::move(found.datas);
}

}  // namespace

Result<file::Datas> get_files_info(const fs::path& path) {
  auto file = FileHead::open(path);
  if (!file) return fail(file.error());
  const std::optional<Kind> kind = sniff(std::as_bytes(std::span(file->head())));
  return get_files_info(*file, kind);
}

Result<file::Datas> get_files_info(FileHead& file, const std::optional<Kind>& kind) {
  const fs::path& path = file.path();
  Found found;
  found.datas.filename = Utf8Path(path);
  // The readers below all work on the bytes read once into `file`.
  const Category category = kind ? kind->category : Category::Custom;
  if (category == Category::Image) {
    if (auto read = read_picture(file, kind->mime, readers_of(*kind), found); !read) {
      return fail(std::move(read.error()));
    }
  } else if (category == Category::Video) {
    found.type = Type::Video;
  }

  NameDate from_name = date_from_name(path.stem().native());
  found.datas.name = std::move(from_name.name);
  if (!found.time) found.time = from_name.time;
  if (!found.time) found.time = date_from_tags(found.tagged_dates);

  if (category == Category::Video) {
    if (auto read = read_video(file, readers_of(*kind), from_name.time.has_value(), found); !read) {
      return fail(std::move(read.error()));
    }
  }
  if (path.extension() == ".gpx") {
    if (auto read = read_track(path, found); !read) return fail(std::move(read.error()));
  }
  return record(file, std::move(found));
}

}  // namespace plimo

namespace plimo {

void load_image_readers() { (void)tags::start_gexiv2(); }

Result<FileTags> get_file_tags(const fs::path& path) {
  auto file = FileHead::open(path);
  if (!file) return fail(file.error());
  const std::optional<Kind> kind = sniff(std::as_bytes(std::span(file->head())));
  if (!kind || kind->category != Category::Image) return FileTags{};
  auto image = tags::read_image_metadata(*file, kind->mime);
  if (!image) return fail(std::move(image.error()));
  if (!*image) return FileTags{};
  return std::move((*image)->tags);
}

FileTags apply_sidecars(FileTags embedded, const fs::path& directory,
                        std::span<const tags::SidecarFile* const> sidecars,
                        std::vector<std::string>& warnings) {
  // The weakest first, so that the strongest is laid over the others last.
  for (auto sidecar = sidecars.rbegin(); sidecar != sidecars.rend(); ++sidecar) {
    const fs::path path = directory / (*sidecar)->name;
    tags::SidecarTags read = tags::read_sidecar(path);
    if (!read.problems.empty()) {
      std::string problems;
      for (const std::string& problem : read.problems) {
        problems += problems.empty() ? "" : "; ";
        problems += problem;
      }
      warnings.push_back(read.tags
                             ? fmt::format("Sidecar `{}`: {}, ignored", log::escaped(path.native()),
                                           log::escaped(problems))
                             : fmt::format("Cannot read sidecar `{}`: {}",
                                           log::escaped(path.native()), log::escaped(problems)));
    }
    if (read.tags) embedded = tags::overlay(std::move(embedded), *read.tags);
  }
  return embedded;
}

}  // namespace plimo
