#pragma once

#include <cstdint>
#include <optional>

#include "core/error.hpp"
#include "media/containers/container_info.hpp"
#include "media/sniffer.hpp"
#include "model/type.hpp"
#include "platform/regular_file.hpp"

namespace plimo {

// What a container that cannot be read makes of its file.
enum class UnreadableContainer : std::uint8_t {
  StillAVideo,   // a video all the same, without values; the reason goes to the debug log
  FailsTheFile,  // the inspection of the file fails with the reader's error
};

// The readers of one format, beside those every file of its category has: exiv2, then the size
// its header states, for every image; the file name and the file system's times for every file.
struct Readers {
  // Images: the coded size of the picture as its container states it, which wins over the size
  // in the tags. May grow the head of the file.
  std::optional<Resolution> (*coded_size)(FileHead& file) = nullptr;
  // Images: the size when the tags state none.
  std::optional<Resolution> (*size_without_tags)(const FileHead& file) = nullptr;
  // Videos: what the container says.
  Result<containers::ContainerInfo> (*container)(const FileHead& file) = nullptr;
  UnreadableContainer unreadable = UnreadableContainer::StillAVideo;
};

// The readers of a format, chosen by the MIME type the sniffer gave it from one table; a video
// without a reader of its own is read by libavformat, and other formats have none beyond those of
// their category.
[[nodiscard]] const Readers& readers_of(const Kind& kind) noexcept;

}  // namespace plimo
