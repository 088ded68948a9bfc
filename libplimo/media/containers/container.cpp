#include "media/containers/container.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "media/dates.hpp"

namespace plimo::containers {
namespace {

// libavformat brings libavcodec and most of FFmpeg with it; linking it would cost every run its
// relocations at start-up. It is opened on the first video that needs it and called through
// this table. The structures are read through the headers of the same major version.
struct Api {
  decltype(&avformat_open_input) open_input;
  decltype(&avformat_close_input) close_input;
  decltype(&av_dict_get) dict_get;
  decltype(&av_dict_set) dict_set;
  decltype(&av_dict_free) dict_free;
  decltype(&av_log_set_level) log_set_level;
};

struct Loaded {
  Api api{};
  std::optional<Error> error;
};

template <class T>
bool bind(void* library, const char* name, T& slot) {
  slot = reinterpret_cast<T>(dlsym(library, name));
  return slot != nullptr;
}

Loaded load() {
  Loaded loaded;
  const std::string format_name = fmt::format("libavformat.so.{}", LIBAVFORMAT_VERSION_MAJOR);
  const std::string util_name = fmt::format("libavutil.so.{}", LIBAVUTIL_VERSION_MAJOR);
  void* format = dlopen(format_name.c_str(), RTLD_NOW | RTLD_LOCAL);
  void* util = dlopen(util_name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (format == nullptr || util == nullptr) {
    const char* reason = dlerror();
    loaded.error = Error::with_text(ErrorKind::Io, reason ? reason : "cannot load libavformat");
    return loaded;
  }
  Api& api = loaded.api;
  if (!bind(format, "avformat_open_input", api.open_input) ||
      !bind(format, "avformat_close_input", api.close_input) ||
      !bind(util, "av_dict_get", api.dict_get) || !bind(util, "av_dict_set", api.dict_set) ||
      !bind(util, "av_dict_free", api.dict_free) ||
      !bind(util, "av_log_set_level", api.log_set_level)) {
    loaded.error = Error::with_text(ErrorKind::Io, "libavformat lacks an entry point");
    return loaded;
  }
  // FFmpeg writes its complaints about damaged files to standard error otherwise.
  api.log_set_level(AV_LOG_QUIET);
  return loaded;
}

const Loaded& avformat() {
  static const Loaded loaded = load();
  return loaded;
}

std::optional<std::string_view> tag(const Api& api, const AVDictionary* dictionary,
                                    const char* key) {
  const AVDictionaryEntry* entry = api.dict_get(dictionary, key, nullptr, 0);
  if (entry == nullptr || entry->value == nullptr) return std::nullopt;
  return std::string_view(entry->value);
}

// The first video stream that is a moving picture (not a cover image).
const AVStream* first_video(const AVFormatContext& context) {
  for (unsigned i = 0; i < context.nb_streams; ++i) {
    const AVStream* stream = context.streams[i];
    if (stream != nullptr && stream->codecpar != nullptr &&
        stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
      return stream;
    }
  }
  return nullptr;
}

// The stored frame size; its width follows the sample aspect ratio, so that width ÷ height is
// the ratio the picture is shown at, like the display size of a Matroska track.
std::optional<Resolution> frame_size(const AVStream& stream) {
  const AVCodecParameters& codec = *stream.codecpar;
  if (codec.width <= 0 || codec.height <= 0) return std::nullopt;
  AVRational ratio = stream.sample_aspect_ratio;
  if (ratio.num <= 0 || ratio.den <= 0) ratio = codec.sample_aspect_ratio;
  double width = codec.width;
  if (ratio.num > 0 && ratio.den > 0) width = std::round(width * ratio.num / ratio.den);
  if (!(width >= 1 && width <= std::numeric_limits<std::int32_t>::max())) return std::nullopt;
  return Resolution{static_cast<std::int32_t>(width), codec.height};
}

// The container's duration; without stream probing, some containers (AVI) give only their
// streams' durations, of which the longest counts.
std::optional<Duration> container_duration(const AVFormatContext& context) {
  // Ten years: anything longer is damage, and would overflow in nanoseconds.
  constexpr double kLongest = 3.2e8;
  constexpr std::int64_t kLongestMicroseconds = 320'000'000'000'000;
  if (context.duration != AV_NOPTS_VALUE && context.duration > 0 &&
      context.duration < kLongestMicroseconds) {
    return round_to_milliseconds(std::chrono::microseconds(context.duration));
  }
  double longest = 0;
  for (unsigned i = 0; i < context.nb_streams; ++i) {
    const AVStream* stream = context.streams[i];
    if (stream == nullptr || stream->duration == AV_NOPTS_VALUE || stream->duration <= 0 ||
        stream->time_base.num <= 0 || stream->time_base.den <= 0) {
      continue;
    }
    longest = std::max(longest, static_cast<double>(stream->duration) * stream->time_base.num /
                                    stream->time_base.den);
  }
  if (!(longest > 0 && longest < kLongest)) return std::nullopt;
  return round_to_milliseconds(
      std::chrono::duration_cast<Duration>(std::chrono::duration<double>(longest)));
}

// libavformat's names of the readers for the containers sniffed as video, Matroska aside.
constexpr const char* kContainerFormats = "mov,mp4,avi,asf,mpeg,mpegts,mpegvideo,flv,ogg";

struct CloseInput {
  const Api* api;

  void operator()(AVFormatContext* context) const noexcept { api->close_input(&context); }
};

}  // namespace

Result<ContainerInfo> read_container(const std::filesystem::path& path) {
  const Loaded& loaded = avformat();
  if (loaded.error) return fail(*loaded.error);
  const Api& api = loaded.api;

  // libavformat picks its reader from the content, and some readers (HLS and DASH playlists,
  // concatenation lists) open further files or network addresses named inside the file. Only
  // the containers the sniffer sends here are read, and only from local files.
  AVDictionary* options = nullptr;
  api.dict_set(&options, "protocol_whitelist", "file", 0);
  api.dict_set(&options, "format_whitelist", kContainerFormats, 0);
  AVFormatContext* raw = nullptr;
  const int opened = api.open_input(&raw, path.c_str(), nullptr, &options);
  api.dict_free(&options);
  if (opened < 0 || raw == nullptr) {
    return fail(Error::with_text(
        ErrorKind::Io, fmt::format("libavformat cannot read the container (error {})", opened)));
  }
  const std::unique_ptr<AVFormatContext, CloseInput> context(raw, CloseInput{&api});

  ContainerInfo info;
  info.duration = container_duration(*context);
  if (const AVStream* video = first_video(*context)) info.resolution = frame_size(*video);
  const AVDictionary* metadata = context->metadata;
  for (const char* key : {"com.apple.quicktime.location.ISO6709", "location"}) {
    if (info.position) break;
    if (const auto text = tag(api, metadata, key)) info.position = parse_iso6709(*text);
  }
  if (const auto text = tag(api, metadata, "com.apple.quicktime.creationdate")) {
    info.local_created = parse_iso_date_time(*text);
  }
  if (const auto text = tag(api, metadata, "creation_time"))
    info.created = parse_creation_time(*text);
  return info;
}

}  // namespace plimo::containers
