// Rendering one file's thumbnail: images are decoded and scaled in the codec module, videos
// handed to ffmpeg, GPX tracks drawn as red lines.

#include "media/pictures/thumbnail.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include "core/bytes.hpp"
#include "media/containers/iso_boxes.hpp"
#include "media/pictures/codec_module.hpp"
#include "media/pictures/fingerprint.hpp"
#include "media/pictures/image.hpp"
#include "media/tags/gpx.hpp"
#include "model/file.hpp"
#include "model/thumbnail_name.hpp"
#include "platform/executable.hpp"
#include "platform/handle.hpp"
#include "platform/lazy.hpp"
#include "platform/log.hpp"

namespace plimo::pictures {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kThumbnailSize = 500;
constexpr int kEncoderSpeed = 8;
constexpr int kImageQuality = 45;
constexpr int kTrackQuality = 100;
constexpr double kTrackScale = 100000;  // drawing units per degree
constexpr double kStrokeWidth = 2;      // in drawing units

constexpr std::chrono::seconds kVideoTimeLimit{60};
// No thumbnail of ours comes near this; anything larger is not one.
constexpr std::size_t kLargestThumbnail = std::size_t{16} << 20;
constexpr std::string_view kTemporaryPrefix = ".plimo-";
constexpr std::string_view kTemporarySuffix = ".tmp.avif";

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
// own name fits. The process id in it lets a later batch remove what a killed run left behind.
fs::path temporary_beside(const fs::path& target) {
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t number = counter.fetch_add(1, std::memory_order_relaxed);
  return target.parent_path() /
         fmt::format("{}{}-{}{}", kTemporaryPrefix, ::getpid(), number, kTemporarySuffix);
}

Error io_error(int code, const fs::path& path) {
  return Error::io(std::error_code(code, std::generic_category()), path.native());
}

// Whether a box (its header included) is a file type box of the AVIF brand, major or compatible.
bool is_avif_type(Bytes box) {
  const auto brand = [&box](std::size_t at) { return box.substr(at, 4); };
  if (box.size() < 16 || brand(4) != "ftyp") return false;
  if (brand(8) == "avif" || brand(8) == "avis") return true;
  for (std::size_t at = 16; at + 4 <= box.size(); at += 4) {
    if (brand(at) == "avif") return true;
  }
  return false;
}

// Reads at most `limit` bytes of an open file.
std::optional<std::vector<std::uint8_t>> read_at_most(int fd, std::size_t limit) {
  std::vector<std::uint8_t> bytes(limit);
  std::size_t size = 0;
  while (size < limit) {
    const ssize_t count = ::read(fd, bytes.data() + size, limit - size);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) break;
    size += static_cast<std::size_t>(count);
  }
  bytes.resize(size);
  return bytes;
}

// Whether the file at `path` holds a whole AVIF picture; see `is_complete_avif`.
bool holds_complete_avif(const fs::path& path) {
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (file.get() < 0) return false;

  struct stat status {};

  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0 ||
      static_cast<std::uint64_t>(status.st_size) > kLargestThumbnail) {
    return false;
  }
  const auto bytes = read_at_most(file.get(), static_cast<std::size_t>(status.st_size));
  return bytes && is_complete_avif(*bytes);
}

// Puts a finished render in the thumbnail's place, only when it holds a whole AVIF picture: a
// render cut short (a full disk, a killed writer) never costs the previous thumbnail.
Status install(const fs::path& temporary, const fs::path& thumbnail) {
  if (!holds_complete_avif(temporary)) {
    ::unlink(temporary.c_str());
    return fail(Error::with_text(ErrorKind::Avif, "the rendered file is no whole AVIF picture"));
  }
  if (::rename(temporary.c_str(), thumbnail.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return fail(io_error(code, thumbnail));
  }
  return {};
}

// Replaces `target` by a file holding `bytes`: written beside it, then renamed over it, so a
// failed write never costs the previous thumbnail.
Status write_replacing(const fs::path& target, const std::vector<std::uint8_t>& bytes) {
  const fs::path temporary = temporary_beside(target);
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fail(io_error(errno, temporary));
  std::size_t written = 0;
  int code = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      code = count < 0 ? errno : EIO;
      break;
    }
    written += static_cast<std::size_t>(count);
  }
  // Some file systems report a full disk only when the file is closed.
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code != 0) {
    ::unlink(temporary.c_str());
    return fail(io_error(code, temporary));
  }
  return install(temporary, target);
}

Status render_image(File& file, const fs::path& thumbnail, Fingerprint* looks) {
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
  if (looks != nullptr) *looks = fingerprint_of(*rgb);
  auto encoded = encode_avif(rgb->pixels, {rgb->width, rgb->height}, kImageQuality, kEncoderSpeed);
  if (!encoded) return fail(std::move(encoded.error()));
  if (auto written = write_replacing(thumbnail, *encoded); !written) return written;
  file.set_thumbnail(Utf8Path(thumbnail));
  if (source->partial) {
    log::file().warn("Thumbnail of `{}` made from the part of the picture that could be decoded",
                     log::escaped(file.filename.native()));
  }
  return {};
}

void warn_video(const File& file, std::string_view reason) {
  log::file().warn("Cannot generate thumbnail for `{}`: {}", log::escaped(file.filename.native()),
                   reason);
}

Status render_video(File& file, const fs::path& thumbnail) {
  const std::optional<fs::path>& ffmpeg = FFMPEG.get();
  if (!ffmpeg) return {};
  // ffmpeg reads the video through a descriptor of ours, as /dev/fd/3. So only a regular file is
  // ever handed on (a FIFO or a device in a video's place would hold ffmpeg forever), it is the
  // very file that was checked, and the name ffmpeg opens holds no `%d`, `*` or `?` for its
  // image sequence reader to expand nor an extension to choose a reader by: the bytes choose.
  const std::string path = file.filename.native();
  const Descriptor input(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (input.get() < 0) return fail(io_error(errno, file.filename.native()));

  struct stat status {};

  if (::fstat(input.get(), &status) != 0) return fail(io_error(errno, file.filename.native()));
  if (!S_ISREG(status.st_mode)) {
    warn_video(file, "not a regular file");
    return {};
  }
  // ffmpeg refuses to overwrite a file it was not told it may replace, or asks on its standard
  // input. It writes a fresh file beside the thumbnail instead, which replaces the thumbnail only
  // once ffmpeg has succeeded.
  const fs::path temporary = temporary_beside(thumbnail);
  ::unlink(temporary.c_str());
  const std::string scale = fmt::format("scale={}:{}:force_original_aspect_ratio=decrease",
                                        kThumbnailSize, kThumbnailSize);
  const auto ended = run_bounded(*ffmpeg,
                                 {"-i", "file:/dev/fd/3", "-vf", "select=eq(n,0)", "-vf", scale,
                                  "-vframes", "1", "file:" + temporary.native()},
                                 ChildLimits{kVideoTimeLimit, input.get()});
  if (!ended) return fail(std::move(ended.error()));
  if (ended->kind == ChildEnd::Kind::TimedOut) {
    ::unlink(temporary.c_str());
    warn_video(file, fmt::format("ffmpeg took longer than {} seconds and was stopped",
                                 kVideoTimeLimit.count()));
    return {};
  }
  if (!ended->succeeded()) {
    ::unlink(temporary.c_str());
    log::file().warn("Cannot generate thumbnail for `{}`", log::escaped(file.filename.native()));
    return {};
  }
  if (auto installed = install(temporary, thumbnail); !installed) {
    if (installed.error().kind() != ErrorKind::Avif) return installed;
    warn_video(file, "ffmpeg wrote no whole AVIF picture; the previous thumbnail is kept");
    return {};
  }
  file.set_thumbnail(Utf8Path(thumbnail));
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

Status render_track(File& file, const fs::path& thumbnail) {
  auto track = tags::read_gpx_track(file.filename);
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
  if (auto written = write_replacing(thumbnail, *encoded); !written) return written;
  file.set_thumbnail(Utf8Path(thumbnail));
  return {};
}

}  // namespace

bool is_complete_avif(std::span<const std::uint8_t> span) noexcept {
  if (span.size() > kLargestThumbnail) return false;
  const Bytes bytes = byte_view(span);
  bool typed = false;
  bool described = false;
  bool coded = false;
  const std::size_t end = containers::for_each_box(bytes, [&](const containers::Box& box) {
    if (!typed) {
      // The first box, from the start of the file to the end of its content.
      const auto box_end =
          static_cast<std::size_t>(box.content.data() - bytes.data()) + box.content.size();
      if (!is_avif_type(bytes.substr(0, box_end))) return false;
      typed = true;
    }
    described = described || box.type == "meta";
    coded = coded || box.type == "mdat";
    return true;
  });
  return end == bytes.size() && typed && described && coded;
}

std::optional<UsableThumbnail> usable_thumbnail(const char* path) noexcept {
  const Descriptor file(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return std::nullopt;

  struct stat status {};

  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  std::uint8_t head[32];
  ssize_t count = 0;
  do {
    count = ::read(file.get(), head, sizeof head);
  } while (count < 0 && errno == EINTR);
  if (count < 16) return std::nullopt;
  const std::uint64_t box = big_endian(byte_view(head), 0, 4);
  const auto length = std::min<std::size_t>(static_cast<std::size_t>(count), box);
  if (!is_avif_type(byte_view(std::span<const std::uint8_t>(head, length)))) return std::nullopt;
  return UsableThumbnail{status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
}

std::optional<pid_t> temporary_render_owner(std::string_view name) noexcept {
  if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) {
    return std::nullopt;
  }
  name.remove_prefix(kTemporaryPrefix.size());
  name.remove_suffix(kTemporarySuffix.size());
  pid_t owner = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), owner);
  if (error != std::errc() || owner <= 0 || end == name.data() + name.size() || *end != '-') {
    return std::nullopt;
  }
  return owner;
}

}  // namespace plimo::pictures

// The catalogue's files render their thumbnails through this room.
namespace plimo {

Status File::generate_thumbnail(const std::filesystem::path& target) {
  return generate_thumbnail_at(pictures::avif_path(target));
}

Status File::generate_thumbnail_at(const std::filesystem::path& thumbnail,
                                   pictures::Fingerprint* looks) {
  switch (typ) {
    case Type::Image:
    case Type::PanoramicImage:
      return pictures::render_image(*this, thumbnail, looks);
    case Type::Video:
      return pictures::render_video(*this, thumbnail);
    case Type::Gpx:
      return pictures::render_track(*this, thumbnail);
  }
  return {};
}

}  // namespace plimo
