#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "media/tags/image_metadata.hpp"
#include "media/tags/photo_tags.hpp"
#include "model/type.hpp"
#include "places/point.hpp"
#include "platform/regular_file.hpp"

namespace plimo::tags {

// Reads the metadata of an image of type `mime` (as sniffed) from memory: exiv2 gets only the
// bytes that hold its tags (see exiv2_input), read through `file`, never the file itself. None
// when gexiv2 cannot read them or there are none. gexiv2 (with exiv2 and GLib) is loaded and
// started on the first call only, so runs that read no image do not pay for it; a failure to
// load or start it is the Exiv2 error. Safe on several threads at once.
[[nodiscard]] Result<std::optional<ImageMetadata>> read_image_metadata(FileHead& file,
                                                                       std::string_view mime);

// The same for the image at `path`, sniffed first; none for a file that is not an image. Fails
// with Io when the file cannot be opened or read.
[[nodiscard]] Result<std::optional<ImageMetadata>> read_image_metadata(
    const std::filesystem::path& path);

// The largest preview picture embedded in an image (raw photos carry one or more JPEGs), as
// the encoded bytes; none when there is none or gexiv2 cannot read the file. The file is read
// into memory first (up to a ceiling), so no library maps it.
[[nodiscard]] Result<std::optional<std::vector<std::uint8_t>>> read_largest_preview(
    const std::filesystem::path& path);

// What exiv2 finds in the segments of a JPEG before its picture data (`bytes`, from the start of
// the file) when none of them can hold metadata: the frame size of its first start-of-frame
// segment, nothing else. None when a segment may hold tags (APP1, APP13, an ICC profile) or the
// segments are laid out in a way exiv2's reader may take otherwise: exiv2 reads such files.
[[nodiscard]] std::optional<ImageMetadata> plain_jpeg_metadata(std::string_view bytes);

// What gexiv2 reads of the segments of a JPEG (`bytes`, as exiv2_input gives them) when they are
// plain but for one EXIF segment whose block our own reader takes (see exif_fields.hpp), read
// without gexiv2. None for any other JPEG: exiv2 reads it.
[[nodiscard]] std::optional<ImageMetadata> exif_jpeg_metadata(std::string_view bytes);

// What gexiv2 reads of the bytes exiv2 is given for an image of type `mime`, whatever our own
// readers would make of them: for the tests and fuzzers that hold the two side by side. None when
// gexiv2 cannot open them; fails with Exiv2 when it cannot be loaded.
[[nodiscard]] Result<std::optional<ImageMetadata>> read_metadata_through_gexiv2(
    std::string_view bytes, std::string_view mime);

// A coordinate as XMP writes it, "48,51.504N" or "2,17,40.2E", in signed degrees.
[[nodiscard]] std::optional<double> parse_xmp_coordinate(std::string_view text);

// What an XMP sidecar says: its tags, none when the whole file is ignored (too large, not an XMP
// packet, declaring a document type or entities, unreadable), and what was not taken of it, one
// sentence each.
struct SidecarTags {
  std::optional<FileTags> tags;
  std::vector<std::string> problems;
};

// Reads an XMP sidecar: at most kMaxSidecarSize bytes, refused when it declares a document type
// or entities, then parsed by exiv2's XMP parser from memory. Safe on several threads at once.
[[nodiscard]] SidecarTags read_sidecar(const std::filesystem::path& path);

// The same for the text of a sidecar already read, at most kMaxSidecarSize bytes.
[[nodiscard]] SidecarTags read_sidecar_text(std::string_view text);

// Loads and starts gexiv2 now; later calls return the first outcome.
[[nodiscard]] Status start_gexiv2();

}  // namespace plimo::tags
