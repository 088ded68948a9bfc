#include "media/file_info.hpp"

#include <fmt/format.h>

#include <cmath>

#include "media/containers/container.hpp"
#include "media/containers/cr3.hpp"
#include "media/containers/matroska.hpp"
#include "media/containers/quicktime.hpp"
#include "media/dates.hpp"
#include "media/sniffer.hpp"
#include "media/tags/exiv2.hpp"
#include "media/tags/exiv2_input.hpp"
#include "media/tags/gpx.hpp"
#include "media/tags/header_size.hpp"
#include "platform/boundary.hpp"
#include "platform/log.hpp"
#include "platform/regular_file.hpp"

namespace plimo {

namespace fs = std::filesystem;

namespace {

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

}  // namespace

Result<file::Datas> get_files_info(const fs::path& path) {
  auto file = FileHead::open(path);
  if (!file) return fail(file.error());
  const std::optional<Kind> kind = sniff(std::as_bytes(std::span(file->head())));
  return get_files_info(*file, kind);
}

Result<file::Datas> get_files_info(FileHead& file, const std::optional<Kind>& kind) {
  const fs::path& path = file.path();
  file::Datas datas;
  datas.filename = Utf8Path(path);
  std::optional<Type> typ;
  std::optional<DateTime> time;
  std::vector<tags::TaggedDate> other_dates;

  // The readers below all work on the bytes read once into `file`.
  const Category category = kind ? kind->category : Category::Custom;
  if (kind && category == Category::Image) {
    auto image = tags::read_image_metadata(file, kind->mime);
    if (!image) return fail(image.error());
    typ = Type::Image;
    if (*image) {
      const tags::ImageMetadata& metadata = **image;
      if (metadata.date_time_original) time = parse_exif_date_time(*metadata.date_time_original);
      if (metadata.panoramic) typ = Type::PanoramicImage;
      other_dates = metadata.other_dates;
      datas.position = metadata.position;
      datas.resolution = metadata.resolution;
    }
    const std::string_view mime = kind->mime;
    if (mime == "image/heic" || mime == "image/heif" || mime == "image/avif" ||
        mime == "image/heic-sequence") {
      // exiv2 reports the size EXIF states, which may be that of another picture; the coded
      // size of the primary image is in the file's "meta" box, near its start.
      constexpr std::uint64_t kMaxMetaEnd = std::uint64_t{16} << 20U;
      if (const auto meta_end = tags::top_level_box_end(file_source(file), "meta");
          meta_end && *meta_end <= kMaxMetaEnd) {
        file.extend(static_cast<std::size_t>(*meta_end));
      }
      if (auto coded = tags::heif_size(file.head())) datas.resolution = coded;
    }
    if (mime == "image/x-canon-cr3" && !datas.resolution) {
      // A CMT1 block without the size: the first track's sample entry states it.
      const auto layout =
          guarded([&file] { return containers::read_cr3_layout(file_source(file)); },
                  [](std::string_view) { return std::optional<containers::Cr3Layout>(); });
      if (layout) datas.resolution = layout->size;
    }
    if (!datas.resolution) {
      // gexiv2 measures neither icons nor bare JPEG XL code streams, nor some PNG, GIF, BMP and
      // BigTIFF files; their headers say it plainly.
      datas.resolution = tags::header_size(file.head());
    }
  } else if (kind && category == Category::Video) {
    typ = Type::Video;
  }

  NameDate from_name = date_from_name(path.stem().native());
  datas.name = std::move(from_name.name);
  if (!time) time = from_name.time;
  // A date without a time of day (IPTC DateCreated alone, an XMP date "2023-05-12") would set
  // the picture at midnight: it ranks after every tag that has a time.
  const auto timeless = [](const tags::TaggedDate& date) {
    return date.syntax == tags::DateSyntax::Iso && date.text.size() == 10;
  };
  for (const bool date_alone : {false, true}) {
    for (const tags::TaggedDate& date : other_dates) {
      if (time) break;
      if (timeless(date) != date_alone) continue;
      time = date.syntax == tags::DateSyntax::Exif ? parse_exif_date_time(date.text)
                                                   : parse_iso_date_time(date.text);
    }
  }

  const bool matroska = kind && (kind->mime == "video/x-matroska" || kind->mime == "video/webm");
  if (kind && category == Category::Video && !matroska) {
    // Other containers add what their header says; one that cannot be read is still a video.
    // The ISO base media family (what phones and most cameras write) has a reader of its own:
    // loading libavformat, with the hundred libraries it brings, costs more than reading a
    // hundred movie headers.
    const std::string_view mime = kind->mime;
    const bool iso_media = mime == "video/mp4" || mime == "video/x-m4v" ||
                           mime == "video/quicktime" || mime == "video/3gpp" ||
                           mime == "video/3gpp2";
    auto container = iso_media ? containers::read_quicktime(file_source(file))
                               : containers::read_video_container(file, mime);
    if (!container) {
      SPDLOG_LOGGER_DEBUG(&log::file(), "Cannot read the container of `{}`: {}",
                          log::escaped(path.native()),
                          container.error().source() ? container.error().source()->message : "");
    } else {
      if (!from_name.time && container->local_created) {
        time = container->local_created;
      } else if (!from_name.time && container->created) {
        time = container->position ? local_time_at(*container->position, *container->created)
                                   : DateTime(container->created->time_since_epoch());
      }
      datas.resolution = container->resolution;
      datas.position = container->position;
      datas.duration = container->duration;
    }
  }

  if (matroska) {
    auto container = containers::read_matroska(file_source(file));
    if (!container) return fail(container.error());
    if (!from_name.time && container->created) {
      time = container->position ? local_time_at(*container->position, *container->created)
                                 : DateTime(container->created->time_since_epoch());
    }
    if (!datas.resolution) datas.resolution = container->resolution;
    if (!datas.position) datas.position = container->position;
    datas.duration = container->duration;
  }

  if (path.extension() == ".gpx") {
    auto track = tags::read_gpx(path);
    if (!track) return fail(track.error());
    if (track->position) datas.position = track->position;
    if (track->start) time = track->start;
    datas.duration = track->duration;
    typ = Type::Gpx;
  }

  if (!typ) {
    return fail(
        Error(ErrorKind::Io, ErrorCause::text(fmt::format(
                                 "`{}` is not an image, a video or a GPX track", path.native()))));
  }
  datas.typ = *typ;
  drop_impossible_values(datas);

  if (!time) {
    auto from_disk = file_system_time(file.status());
    if (!from_disk) return fail(from_disk.error());
    time = *from_disk;
  }
  datas.time = *time;
  return datas;
}

}  // namespace plimo
