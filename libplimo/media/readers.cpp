#include "media/readers.hpp"

#include <string_view>

#include "core/byte_source.hpp"
#include "media/containers/asf.hpp"
#include "media/containers/container.hpp"
#include "media/containers/cr3.hpp"
#include "media/containers/flv.hpp"
#include "media/containers/matroska.hpp"
#include "media/containers/mpeg_stream.hpp"
#include "media/containers/quicktime.hpp"
#include "media/tags/exiv2_input.hpp"
#include "media/tags/header_size.hpp"
#include "platform/boundary.hpp"

namespace plimo {
namespace {

using containers::ContainerInfo;

// ---------------------------------------------------------------------------------- images

// exiv2 reports the size EXIF states, which may be that of another picture; the coded size of
// the primary image of a HEIF file is in its "meta" box, near its start.
std::optional<Resolution> heif_coded_size(FileHead& file) {
  constexpr std::uint64_t kMaxMetaEnd = std::uint64_t{16} << 20U;
  if (const auto meta_end = tags::top_level_box_end(file_source(file), "meta");
      meta_end && *meta_end <= kMaxMetaEnd) {
    file.extend(static_cast<std::size_t>(*meta_end));
  }
  return tags::heif_size(file.head());
}

// A CR3 file whose CMT1 block lacks the size: the first track's sample entry states it.
std::optional<Resolution> cr3_sample_size(const FileHead& file) {
  const auto layout =
      guarded([&file] { return containers::read_cr3_layout(file_source(file)); },
              [](std::string_view) { return std::optional<containers::Cr3Layout>(); });
  return layout ? layout->size : std::nullopt;
}

// ---------------------------------------------------------------------------------- videos

Result<ContainerInfo> libavformat(const FileHead& file) {
  return containers::read_container(file.path());
}

// The ISO base media family (what phones and most cameras write) has a reader of its own:
// loading libavformat, with the hundred libraries it brings, costs more than reading a hundred
// movie headers.
Result<ContainerInfo> iso_movie(const FileHead& file) {
  return containers::read_quicktime(file_source(file));
}

Result<ContainerInfo> matroska(const FileHead& file) {
  auto read = containers::read_matroska(file_source(file));
  if (!read) return fail(std::move(read.error()));
  return ContainerInfo{read->duration, read->resolution, read->position, std::nullopt,
                       read->created};
}

using OurReader = std::optional<ContainerInfo> (*)(const ByteSource& source);

// What one of our readers finds in the file; none when it finds no such container.
std::optional<ContainerInfo> read_ours(OurReader reader, const FileHead& file) {
  return guarded([&] { return reader(file_source(file)); },
                 [](std::string_view) { return std::optional<ContainerInfo>(); });
}

// FLV, MPEG transport and program streams are read by our own readers from their first and last
// bytes; libavformat only when they find no such stream.
template <OurReader reader>
Result<ContainerInfo> ours_else_libavformat(const FileHead& file) {
  if (const std::optional<ContainerInfo> ours = read_ours(reader, file)) return *ours;
  return libavformat(file);
}

// ASF's header objects are read by ours, and libavformat adds the rest. It passes on neither the
// creation date nor a duration without its preroll, and refuses a file cut after its header;
// what our reader found comes first.
Result<ContainerInfo> asf(const FileHead& file) {
  const std::optional<ContainerInfo> ours = read_ours(containers::read_asf_header, file);
  auto theirs = libavformat(file);
  if (!theirs) return ours ? Result<ContainerInfo>(*ours) : theirs;
  if (ours) {
    if (ours->created) theirs->created = ours->created;
    if (ours->duration) theirs->duration = ours->duration;
    if (ours->resolution) theirs->resolution = ours->resolution;
  }
  return theirs;
}

// ----------------------------------------------------------------------------------- table

struct Format {
  std::string_view mime;
  Readers readers;
};

constexpr Readers kHeif{.coded_size = heif_coded_size};
constexpr Readers kIsoMovie{.container = iso_movie};
// A Matroska file that its reader cannot read is reported, not taken for a video without values.
constexpr Readers kMatroska{.container = matroska, .unreadable = UnreadableContainer::FailsTheFile};

// The formats that have readers of their own, by the MIME type the sniffer names them with.
constexpr Format kFormats[] = {
    {"image/heic", kHeif},
    {"image/heif", kHeif},
    {"image/avif", kHeif},
    {"image/heic-sequence", kHeif},
    {"image/x-canon-cr3", {.size_without_tags = cr3_sample_size}},
    {"video/mp4", kIsoMovie},
    {"video/x-m4v", kIsoMovie},
    {"video/quicktime", kIsoMovie},
    {"video/3gpp", kIsoMovie},
    {"video/3gpp2", kIsoMovie},
    {"video/x-matroska", kMatroska},
    {"video/webm", kMatroska},
    {"video/x-ms-wmv", {.container = asf}},
    {"video/mp2t", {.container = ours_else_libavformat<containers::read_transport_stream>}},
    {"video/mpeg", {.container = ours_else_libavformat<containers::read_program_stream>}},
    {"video/x-flv", {.container = ours_else_libavformat<containers::read_flv>}},
};

constexpr Readers kOtherVideo{.container = libavformat};
constexpr Readers kNone{};

}  // namespace

const Readers& readers_of(const Kind& kind) noexcept {
  for (const Format& format : kFormats) {
    if (format.mime == kind.mime) return format.readers;
  }
  return kind.category == Category::Video ? kOtherVideo : kNone;
}

}  // namespace plimo
