#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/time.hpp"
#include "model/type.hpp"

namespace plimo::containers {

// What a video elementary stream says of its pictures in its own parameters.
struct VideoParameters {
  // The coded frame size after cropping, its width scaled by the sample aspect ratio.
  std::optional<Resolution> resolution;
  // Frames per second, when the stream states it.
  std::optional<double> frame_rate;
};

// How the pictures of an elementary stream are coded.
enum class VideoCoding : std::uint8_t { Mpeg12, Mpeg4, H264, H265, Vc1, Other };

// What the start of an elementary stream (start codes and all) gives: its parameters, and for
// H.264 from camcorders, the recording date of their "MDPM" block in the user data, the wall
// clock as the camera wrote it.
struct StreamStart {
  VideoParameters parameters;
  std::optional<DateTime> recorded;
  // Whether the stream went on past what these were read from, so that more of it would change
  // nothing: the bytes after a sequence header, or the first picture after H.264's or H.265's
  // parameter sets (whose access unit holds the user data before the picture).
  bool complete = false;
};

// Reads the first sequence header (MPEG-1/2, VC-1), video object layer (MPEG-4 part 2) or
// sequence parameter set (H.264, H.265) of `stream`, and for H.264 its SEI messages. With
// VideoCoding::Other, whichever is found first.
[[nodiscard]] StreamStart read_stream_start(std::string_view stream, VideoCoding coding);

// An MPEG-1 or MPEG-2 sequence header, from the byte after its start code (00 00 01 B3), and for
// MPEG-2 the sequence extension that follows it, from the byte after its start code (00 00 01
// B5). MPEG-2's aspect ratio is that of the display; MPEG-1's, that of a pixel, is taken as
// square.
[[nodiscard]] std::optional<VideoParameters> read_mpeg_sequence_header(
    std::string_view header, std::optional<std::string_view> extension);

// An H.264 sequence parameter set: the NAL unit's payload after its header byte, emulation
// prevention bytes removed.
[[nodiscard]] std::optional<VideoParameters> read_h264_sequence_parameters(std::string_view rbsp);

// An H.265 sequence parameter set: the NAL unit's payload after its two header bytes, emulation
// prevention bytes removed. The size without a sample aspect ratio and frame rate when the set is
// cut before its usability information.
[[nodiscard]] std::optional<VideoParameters> read_h265_sequence_parameters(std::string_view rbsp);

// An MPEG-4 part 2 video object layer header, from the byte after its start code (00 00 01 2x).
// Its frame rate is known only when the layer states a fixed one.
[[nodiscard]] std::optional<VideoParameters> read_mpeg4_video_object_layer(std::string_view header);

// A VC-1 advanced profile sequence header, from the byte after its start code (00 00 01 0F).
[[nodiscard]] std::optional<VideoParameters> read_vc1_sequence_header(std::string_view header);

// The recording date of an H.264 SEI NAL unit's payload (after its header byte, emulation
// prevention removed) holding camcorders' "MDPM" user data; none for any other message.
[[nodiscard]] std::optional<DateTime> read_mdpm_date(std::string_view rbsp);

// The payload of a NAL unit with its emulation prevention bytes (00 00 03) removed.
[[nodiscard]] std::string unescape_nal(std::string_view nal);

}  // namespace plimo::containers
