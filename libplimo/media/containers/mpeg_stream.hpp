#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/byte_source.hpp"
#include "media/containers/container_info.hpp"
#include "media/containers/stream_head.hpp"

namespace plimo::containers {

// MPEG transport streams (TS, and M2TS/MTS of AVCHD camcorders) and program streams (MPG, VOB)
// describe their content only in their packets. Both readers look at the first packets (those of
// the file's head, and up to kStreamProbe bytes when the head does not hold what they look for)
// and the last ones (in growing reads of the file's end, up to a megabyte), never the whole file:
// - the frame size from the first video stream's sequence header (MPEG-1/2, VC-1), video object
//   layer (MPEG-4 part 2) or sequence parameter set (H.264, H.265), its width scaled by the
//   aspect ratio it states;
// - the duration from the first and the last presentation time stamps of that stream, plus one
//   frame: by the rate the stream states, else the time between its last two pictures; rounded
//   to the millisecond;
// - for H.264 from camcorders, the recording date of the "MDPM" user data (local_created, the
//   wall clock as the camera wrote it).
// None when the source holds no packets of the kind.
[[nodiscard]] std::optional<ContainerInfo> read_transport_stream(const ByteSource& source);
[[nodiscard]] std::optional<ContainerInfo> read_program_stream(const ByteSource& source);

// A 33-bit presentation time stamp as a PES header codes it, in 90 kHz ticks, from the 5 bytes
// at the start of `bytes`; none when the marker bits are wrong or the bytes are fewer.
[[nodiscard]] std::optional<std::uint64_t> read_time_stamp(std::string_view bytes);

}  // namespace plimo::containers
