#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/byte_source.hpp"
#include "platform/regular_file.hpp"

namespace plimo::tags {

// The bytes exiv2 reads for one file, from memory: a part of the file's own bytes, or a TIFF
// block assembled from the tags a container holds.
class Exiv2Input {
 public:
  [[nodiscard]] static Exiv2Input view(std::string_view bytes) { return Exiv2Input(bytes, {}); }

  [[nodiscard]] static Exiv2Input assembled(std::string bytes) {
    return Exiv2Input({}, std::move(bytes));
  }

  [[nodiscard]] std::string_view bytes() const noexcept {
    return owned_ ? std::string_view(*owned_) : view_;
  }

 private:
  Exiv2Input(std::string_view view, std::optional<std::string> owned)
      : view_(view), owned_(std::move(owned)) {}

  std::string_view view_;
  std::optional<std::string> owned_;
};

// What exiv2 is to read of an image.
enum class Exiv2Need : std::uint8_t {
  Tags,      // EXIF, XMP, IPTC and the picture size
  Previews,  // the embedded preview pictures too, which may lie anywhere in the file
};

// The bytes of an image of type `mime` that exiv2 needs, read into `file` as far as they go:
// - JPEG: the segments before the picture data, its EXIF block (and that of a WebP) cut, for
//   the tags, to the fields they are read from;
// - TIFF and the raw photos built on it: up to the end of the last directory or tag value;
// - HEIF, AVIF and CR3: never the container (exiv2's reader of it recurses once per nested box
//   and trusts its sizes), but a TIFF block assembled from the EXIF and XMP items the
//   container holds, found by our own bounded walk of its boxes;
// - anything else: the whole file, up to a ceiling.
// None when there is nothing for exiv2 to read (a HEIF without tags), or when the bytes start
// like a QuickTime movie: exiv2's movie reader reads past its buffers on damaged atoms.
[[nodiscard]] std::optional<Exiv2Input> exiv2_input(FileHead& file, std::string_view mime,
                                                    Exiv2Need need = Exiv2Need::Tags);

// The EXIF and XMP payloads of an ISO base media image file (HEIF, AVIF, CR3).
struct ContainerTags {
  // A TIFF block holding the main directory; CR3 keeps the EXIF and GPS directories in TIFF
  // blocks of their own.
  std::optional<std::string> tiff;
  std::optional<std::string> exif_tiff;
  std::optional<std::string> gps_tiff;
  std::optional<std::string> xmp;
};

// Finds the tags of a HEIF or AVIF file (its "Exif" item and "application/rdf+xml" item) or of
// a CR3 file (the CMT blocks of Canon's "uuid" box, the XMP "uuid" box), reading only the boxes
// on the way, each bounded in size; nested boxes are never followed deeper than the items need.
[[nodiscard]] ContainerTags container_tags(const ByteSource& source);

// The end of the first top-level box of a type in an ISO base media file, its header read where
// it lies; none when there is no such box among the first ones.
[[nodiscard]] std::optional<std::uint64_t> top_level_box_end(const ByteSource& source,
                                                             std::string_view type);

// One TIFF block made of `tags.tiff` (or an empty one), with the directories of `exif_tiff`
// and `gps_tiff` linked from its main directory and `xmp` as its XMP packet tag. The blocks are
// copied, their offsets moved; none when the main block is no TIFF.
[[nodiscard]] std::optional<std::string> assemble_tiff(const ContainerTags& tags);

}  // namespace plimo::tags
