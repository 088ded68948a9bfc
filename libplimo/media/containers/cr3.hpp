#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/byte_source.hpp"
#include "model/type.hpp"

namespace plimo::containers {

// A JPEG picture a CR3 file embeds: where its bytes lie in the file, and the size its box
// states.
struct EmbeddedPicture {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::optional<Resolution> size;
};

// What the boxes of a Canon CR3 file say beside its tags (the CMT blocks, see exiv2_input):
struct Cr3Layout {
  // The size of the first track's "CRAW" sample entry: the full-size picture.
  std::optional<Resolution> size;
  // The preview JPEG of the "PRVW" box in its top-level "uuid" box (1620x1080 on most bodies).
  std::optional<EmbeddedPicture> preview;
  // The thumbnail JPEG of the "THMB" box in Canon's metadata box in the movie box (160x120).
  std::optional<EmbeddedPicture> thumbnail;
};

// Walks the top-level boxes of a CR3 file (at most 1024), the movie box (read whole when it is
// at most a few MiB) and the preview box's header; nothing else is read. None when the source
// does not start with a "crx " file type box.
[[nodiscard]] std::optional<Cr3Layout> read_cr3_layout(const ByteSource& source);

// The bytes of the largest JPEG a CR3 file embeds: the preview, else the thumbnail (at most
// 64 MiB); none when it has neither or they cannot be read.
[[nodiscard]] std::optional<std::string> read_cr3_preview(const ByteSource& source);

}  // namespace plimo::containers
