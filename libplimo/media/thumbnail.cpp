// Rendering one file's thumbnail: images are decoded and scaled in the codec module, videos
// handed to ffmpeg, GPX tracks drawn as red lines.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <limits>

#include "media/codec_module.hpp"
#include "media/gpx.hpp"
#include "media/image.hpp"
#include "model/file.hpp"
#include "model/thumbnail_name.hpp"
#include "platform/executable.hpp"
#include "platform/handle.hpp"
#include "platform/lazy.hpp"
#include "platform/log.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kThumbnailSize = 500;
constexpr int kEncoderSpeed = 8;
constexpr int kImageQuality = 45;
constexpr int kTrackQuality = 100;
constexpr double kTrackScale = 100000;  // drawing units per degree
constexpr double kStrokeWidth = 2;      // in drawing units

std::optional<fs::path> look_up_ffmpeg() {
  std::optional<fs::path> found = find_executable("ffmpeg");
  if (!found) log::file().warn("Cannot generate video thumbnails because ffmpeg is not found !");
  return found;
}

constinit const Lazy<std::optional<fs::path>> FFMPEG(look_up_ffmpeg);

fs::path avif_path(const fs::path& target) {
  return target.parent_path() / thumbnail_name(target.filename().native());
}

// A name in the target's directory that no other render of this process uses, still ending in
// ".avif" so that ffmpeg picks its output format from it. Hidden, so a catalogue load that lists
// the directory never takes it for a thumbnail, and short, so it fits wherever the thumbnail's
// own name fits.
fs::path temporary_beside(const fs::path& target) {
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t number = counter.fetch_add(1, std::memory_order_relaxed);
  return target.parent_path() / fmt::format(".plimo-{}-{}.tmp.avif", ::getpid(), number);
}

Error io_error(int code, const fs::path& path) {
  return Error::io(std::error_code(code, std::generic_category()), path.native());
}

// Replaces `target` by a file holding `bytes`: written beside it, then renamed over it, so a
// failed write never costs the previous thumbnail.
Status write_replacing(const fs::path& target, const std::vector<std::uint8_t>& bytes) {
  const fs::path temporary = temporary_beside(target);
  {
    const Descriptor file(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (file.get() < 0) return fail(io_error(errno, temporary));
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t count = ::write(file.get(), bytes.data() + written, bytes.size() - written);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) {
        const int code = count < 0 ? errno : EIO;
        ::unlink(temporary.c_str());
        return fail(io_error(code, temporary));
      }
      written += static_cast<std::size_t>(count);
    }
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return fail(io_error(code, target));
  }
  return {};
}

Status render_image(File& file, const fs::path& target) {
  auto source = load_image_for_thumbnail(file.filename, kThumbnailSize);
  if (!source) return fail(std::move(source.error()));
  const ImageSize full = source->full_size;
  // Pictures smaller than a thumbnail on both sides keep their size; larger ones are scaled from
  // their full size, whatever size the decoder gave.
  const bool scale = full.width >= kThumbnailSize || full.height >= kThumbnailSize;
  auto rgb =
      scale ? resize_image_to(source->image, resized_size(full, {kThumbnailSize, kThumbnailSize}))
            : to_rgb(source->image);
  if (!rgb) return fail(std::move(rgb.error()));
  source->image.pixels = {};  // the decoded picture is not needed while encoding
  auto encoded = encode_avif(rgb->pixels, {rgb->width, rgb->height}, kImageQuality, kEncoderSpeed);
  if (!encoded) return fail(std::move(encoded.error()));
  const fs::path thumbnail = avif_path(target);
  if (auto written = write_replacing(thumbnail, *encoded); !written) return written;
  file.thumbnail = Utf8Path(thumbnail);
  return {};
}

Status render_video(File& file, const fs::path& target) {
  const std::optional<fs::path>& ffmpeg = FFMPEG.get();
  if (!ffmpeg) return {};
  const fs::path thumbnail = avif_path(target);
  // ffmpeg refuses to overwrite a file it was not told it may replace, or asks on its standard
  // input. It writes a fresh file beside the thumbnail instead, which replaces the thumbnail only
  // once ffmpeg has succeeded.
  const fs::path temporary = temporary_beside(thumbnail);
  ::unlink(temporary.c_str());
  const std::string scale = fmt::format("scale={}:{}:force_original_aspect_ratio=decrease",
                                        kThumbnailSize, kThumbnailSize);
  const auto status = run_silently(*ffmpeg, {"-i", file.filename.native(), "-vf", "select=eq(n,0)",
                                             "-vf", scale, "-vframes", "1", temporary.native()});
  if (!status) return fail(std::move(status.error()));
  if (*status != 0) {
    ::unlink(temporary.c_str());
    log::file().warn("Cannot generate thumbnail for `{}`", log::escaped(file.filename.native()));
    return {};
  }
  if (::rename(temporary.c_str(), thumbnail.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return fail(io_error(code, thumbnail));
  }
  file.thumbnail = Utf8Path(thumbnail);
  return {};
}

// The drawing of a track: one line per pair of consecutive points of a segment, x eastwards and
// y northwards (so north lies at the bottom of the picture), in the view box of every drawn point
// widened by the stroke width, scaled so its longer side is a thumbnail's.
Result<codec::Drawing> track_drawing(const std::vector<std::vector<Point>>& segments) {
  codec::Drawing drawing;
  drawing.stroke = kStrokeWidth;
  double min_x = std::numeric_limits<double>::infinity();
  double min_y = min_x;
  double max_x = -min_x;
  double max_y = -min_x;
  const auto cover = [&](double x, double y) {
    min_x = std::min(min_x, x);
    min_y = std::min(min_y, y);
    max_x = std::max(max_x, x);
    max_y = std::max(max_y, y);
  };
  for (const std::vector<Point>& points : segments) {
    for (std::size_t i = 1; i < points.size(); ++i) {
      const codec::Line line{points[i - 1].y * kTrackScale, points[i - 1].x * kTrackScale,
                             points[i].y * kTrackScale, points[i].x * kTrackScale};
      drawing.lines.push_back(line);
      cover(line.x0, line.y0);
      cover(line.x1, line.y1);
    }
  }
  if (drawing.lines.empty()) {
    return fail(Error::with_text(ErrorKind::Svg, "the track has no line to draw"));
  }
  drawing.min_x = static_cast<float>(min_x - kStrokeWidth);
  drawing.min_y = static_cast<float>(min_y - kStrokeWidth);
  drawing.width = static_cast<float>(max_x + kStrokeWidth) - drawing.min_x;
  drawing.height = static_cast<float>(max_y + kStrokeWidth) - drawing.min_y;
  drawing.scale = static_cast<float>(kThumbnailSize) / std::max(drawing.width, drawing.height);
  // A very long, thin track would round its short side to no pixel at all; it keeps one.
  const auto pixels = [](float length) {
    const float floored = std::floor(length);
    if (!(floored >= 1.0f)) return std::uint32_t{1};
    if (floored >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(floored);
  };
  drawing.canvas = {pixels(drawing.width * drawing.scale), pixels(drawing.height * drawing.scale)};
  return drawing;
}

Status render_track(File& file, const fs::path& target) {
  auto track = read_gpx_track(file.filename);
  if (!track) return fail(std::move(track.error()));
  if (!*track) {
    log::file().warn("No track in GPX file `{}`", log::escaped(file.filename.native()));
    return {};
  }
  auto drawing = track_drawing(**track);
  if (!drawing) return fail(std::move(drawing.error()));
  auto module = codec_module(ErrorKind::Svg);
  if (!module) return fail(std::move(module.error()));
  auto canvas = (*module)->draw(*drawing);
  if (!canvas) return fail(from_codec(canvas.error()));
  auto encoded =
      encode_avif(canvas->pixels, {canvas->width, canvas->height}, kTrackQuality, kEncoderSpeed);
  if (!encoded) return fail(std::move(encoded.error()));
  const fs::path thumbnail = avif_path(target);
  if (auto written = write_replacing(thumbnail, *encoded); !written) return written;
  file.thumbnail = Utf8Path(thumbnail);
  return {};
}

}  // namespace

Status File::generate_thumbnail(const std::filesystem::path& target) {
  switch (typ) {
    case Type::Image:
    case Type::PanoramicImage:
      return render_image(*this, target);
    case Type::Video:
      return render_video(*this, target);
    case Type::Gpx:
      return render_track(*this, target);
  }
  return {};
}

}  // namespace plimo
