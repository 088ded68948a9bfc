#include "media/tags/exiv2.hpp"

#include <dlfcn.h>
#include <fmt/format.h>
#include <gexiv2/gexiv2.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <memory>
#include <mutex>

#include "core/bytes.hpp"
#include "media/containers/cr3.hpp"
#include "media/dates.hpp"
#include "media/sniffer.hpp"
#include "media/tags/exif_fields.hpp"
#include "media/tags/exiv2_input.hpp"
#include "platform/boundary.hpp"
#include "platform/handle.hpp"
#include "platform/log.hpp"

namespace plimo::tags {
namespace {

// gexiv2 pulls exiv2, GLib and GIO in; linking them would cost every run several milliseconds
// of relocations at start-up. They are opened on first use instead, and called through this
// table of entry points.
struct Api {
  decltype(&gexiv2_initialize) initialize;
  decltype(&gexiv2_log_set_level) log_set_level;
  decltype(&gexiv2_metadata_new) metadata_new;
  decltype(&gexiv2_metadata_open_buf) metadata_open_buf;
  decltype(&g_object_unref) object_unref;
  decltype(&gexiv2_metadata_try_get_gps_info) get_gps_info;
  decltype(&gexiv2_metadata_try_get_tag_string) get_tag_string;
  decltype(&gexiv2_metadata_try_get_tag_long) get_tag_long;
  decltype(&gexiv2_metadata_try_get_tag_multiple) get_tag_multiple;
  decltype(&g_strfreev) strfreev;
  decltype(&gexiv2_metadata_get_pixel_width) get_pixel_width;
  decltype(&gexiv2_metadata_get_pixel_height) get_pixel_height;
  decltype(&gexiv2_metadata_has_exif) has_exif;
  decltype(&gexiv2_metadata_has_xmp) has_xmp;
  decltype(&gexiv2_metadata_has_iptc) has_iptc;
  decltype(&g_free) free;
  decltype(&g_error_free) error_free;
  decltype(&g_log_set_default_handler) log_set_default_handler;
  decltype(&gexiv2_metadata_get_preview_properties) get_preview_properties;
  decltype(&gexiv2_preview_properties_get_width) preview_width;
  decltype(&gexiv2_preview_properties_get_height) preview_height;
  decltype(&gexiv2_metadata_try_get_preview_image) get_preview_image;
  decltype(&gexiv2_preview_image_get_data) preview_data;
};

// GLib and gexiv2 print their warnings on the terminal unless told otherwise; they concern one
// file's optional metadata, so they go to our log at debug level.
void route_glib_log(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer) {
  SPDLOG_LOGGER_DEBUG(&log::file(), "{}: {}", domain != nullptr ? domain : "glib",
                      message != nullptr ? message : "");
}

template <class T>
bool bind(void* library, const char* name, T& slot) {
  slot = reinterpret_cast<T>(dlsym(library, name));
  return slot != nullptr;
}

struct Loaded {
  Api api{};
  std::optional<Error> error;
};

Loaded load() {
  Loaded loaded;
  void* library = dlopen("libgexiv2.so.2", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) library = dlopen("libgexiv2.so", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    loaded.error = Error::with_text(ErrorKind::Exiv2, reason ? reason : "cannot load gexiv2");
    return loaded;
  }
  Api& api = loaded.api;
  const bool complete =
      bind(library, "gexiv2_initialize", api.initialize) &&
      bind(library, "gexiv2_log_set_level", api.log_set_level) &&
      bind(library, "gexiv2_metadata_new", api.metadata_new) &&
      bind(library, "gexiv2_metadata_open_buf", api.metadata_open_buf) &&
      bind(library, "g_object_unref", api.object_unref) &&
      bind(library, "gexiv2_metadata_try_get_gps_info", api.get_gps_info) &&
      bind(library, "gexiv2_metadata_try_get_tag_string", api.get_tag_string) &&
      bind(library, "gexiv2_metadata_try_get_tag_long", api.get_tag_long) &&
      bind(library, "gexiv2_metadata_try_get_tag_multiple", api.get_tag_multiple) &&
      bind(library, "g_strfreev", api.strfreev) &&
      bind(library, "gexiv2_metadata_get_pixel_width", api.get_pixel_width) &&
      bind(library, "gexiv2_metadata_get_pixel_height", api.get_pixel_height) &&
      bind(library, "gexiv2_metadata_has_exif", api.has_exif) &&
      bind(library, "gexiv2_metadata_has_xmp", api.has_xmp) &&
      bind(library, "gexiv2_metadata_has_iptc", api.has_iptc) &&
      bind(library, "g_free", api.free) && bind(library, "g_error_free", api.error_free) &&
      bind(library, "g_log_set_default_handler", api.log_set_default_handler) &&
      bind(library, "gexiv2_metadata_get_preview_properties", api.get_preview_properties) &&
      bind(library, "gexiv2_preview_properties_get_width", api.preview_width) &&
      bind(library, "gexiv2_preview_properties_get_height", api.preview_height) &&
      bind(library, "gexiv2_metadata_try_get_preview_image", api.get_preview_image) &&
      bind(library, "gexiv2_preview_image_get_data", api.preview_data);
  if (!complete) {
    loaded.error = Error::with_text(ErrorKind::Exiv2, "gexiv2 lacks an entry point");
    return loaded;
  }
  api.log_set_default_handler(route_glib_log, nullptr);
  if (api.initialize() == FALSE) {
    loaded.error = Error::with_text(ErrorKind::Exiv2, "gexiv2 could not be initialised");
    return loaded;
  }
  api.log_set_level(GEXIV2_LOG_LEVEL_MUTE);
  return loaded;
}

const Loaded& gexiv2() {
  static const Loaded loaded = guarded(load, [](std::string_view reason) {
    Loaded failed;
    failed.error = Error::with_text(ErrorKind::Exiv2, std::string(reason));
    return failed;
  });
  return loaded;
}

}  // namespace

Status start_gexiv2() {
  if (const auto& loaded = gexiv2(); loaded.error) return fail(*loaded.error);
  return {};
}

std::optional<double> parse_xmp_coordinate(std::string_view text) {
  // "DDD,MM.mmmmX" or "DDD,MM,SSX", X being N, S, E or W.
  if (text.size() < 4) return std::nullopt;
  const char direction = text.back();
  if (direction != 'N' && direction != 'S' && direction != 'E' && direction != 'W') {
    return std::nullopt;
  }
  text.remove_suffix(1);
  double parts[3] = {0, 0, 0};
  std::size_t count = 0;
  while (!text.empty() && count < 3) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = text.substr(0, comma);
    const auto [end, failure] =
        std::from_chars(piece.data(), piece.data() + piece.size(), parts[count]);
    if (failure != std::errc() || end != piece.data() + piece.size() || parts[count] < 0) {
      return std::nullopt;
    }
    ++count;
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  if (count < 2 || !text.empty() || parts[1] >= 60 || parts[2] >= 60) return std::nullopt;
  const double degrees = parts[0] + parts[1] / 60 + parts[2] / 3600;
  return direction == 'S' || direction == 'W' ? -degrees : degrees;
}

namespace {

// What a walk of a JPEG's segments found when each segment is one that every exiv2 version reads
// alike: the frame size of the first start-of-frame segment, and the EXIF block (the TIFF block
// of its one APP1 segment) when `exif` lets one be.
struct PlainSegments {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::string_view> exif;
};

enum class ExifSegment : std::uint8_t { Refused, Allowed };

std::optional<PlainSegments> plain_segments(std::string_view bytes, ExifSegment exif) {
  if (bytes.size() < 2 || byte_at(bytes, 0) != 0xFF || byte_at(bytes, 1) != 0xD8)
    return std::nullopt;
  // The next marker after `at`: bytes up to an 0xFF are passed over, then any run of 0xFF; none
  // at the end of the bytes.
  std::size_t at = 2;
  const auto next_marker = [&]() -> std::optional<unsigned> {
    while (at < bytes.size() && byte_at(bytes, at) != 0xFF) ++at;
    while (at < bytes.size() && byte_at(bytes, at) == 0xFF) ++at;
    if (at >= bytes.size()) return std::nullopt;
    return byte_at(bytes, at++);
  };
  constexpr unsigned kStartOfScan = 0xDA;
  constexpr unsigned kEndOfImage = 0xD9;
  constexpr unsigned kApp1 = 0xE1;
  // Before the first marker, exiv2 fails; the file is left to it.
  auto marker = next_marker();
  if (!marker) return std::nullopt;
  PlainSegments found;
  bool app1_seen = false;
  for (int segments = 0; *marker != kStartOfScan && *marker != kEndOfImage; ++segments) {
    const unsigned m = *marker;
    // Segments with a length, as readers of every exiv2 version take them alike: start of frame
    // (but the two codes some read as such and others do not), tables, restart interval,
    // comment and application segments.
    const bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    const bool plain = frame || m == 0xC4 || m == 0xDB || m == 0xDD || m == 0xFE ||
                       (m >= 0xE0 && m <= 0xEF && m != kApp1 && m != 0xE2 && m != 0xED);
    const bool exif_segment = m == kApp1 && exif == ExifSegment::Allowed && !app1_seen;
    if ((!plain && !exif_segment) || segments > 4096 || bytes.size() - at < 2) {
      return std::nullopt;
    }
    const std::size_t length = big_endian(bytes, at, 2);
    if (length < 2 || bytes.size() - at < length) return std::nullopt;
    if (exif_segment) {
      // One APP1 segment, an EXIF one: exiv2 reads the block after its six-byte mark.
      app1_seen = true;
      const std::string_view content = bytes.substr(at + 2, length - 2);
      if (!content.starts_with(std::string_view("Exif\0\0", 6))) return std::nullopt;
      found.exif = content.substr(6);
    }
    if (frame && found.height == 0) {
      if (length < 8) break;  // exiv2 stops reading there
      found.height = static_cast<std::uint32_t>(big_endian(bytes, at + 3, 2));
      found.width = static_cast<std::uint32_t>(big_endian(bytes, at + 5, 2));
    }
    at += length;
    marker = next_marker();
    if (!marker) break;  // exiv2 stops at the end of the bytes, with what it found
  }
  return found;
}

std::optional<Resolution> frame_size(const PlainSegments& segments) {
  if (segments.width == 0 && segments.height == 0) return std::nullopt;
  return Resolution{static_cast<std::int32_t>(segments.width),
                    static_cast<std::int32_t>(segments.height)};
}

}  // namespace

std::optional<ImageMetadata> plain_jpeg_metadata(std::string_view bytes) {
  const auto segments = plain_segments(bytes, ExifSegment::Refused);
  if (!segments) return std::nullopt;
  ImageMetadata metadata;
  metadata.resolution = frame_size(*segments);
  return metadata;
}

namespace {

// Metadata released with g_object_unref through the loaded library.
struct Unref {
  const Api* api;

  void operator()(GExiv2Metadata* metadata) const noexcept { api->object_unref(metadata); }
};

using MetadataHandle = std::unique_ptr<GExiv2Metadata, Unref>;

// The metadata of the bytes exiv2 is given; null when gexiv2 cannot read them. exiv2 reads
// them in place: they must outlive the metadata.
MetadataHandle open_metadata(const Api& api, std::string_view bytes) {
  MetadataHandle metadata(api.metadata_new(), Unref{&api});
  GError* error = nullptr;
  const auto* data = reinterpret_cast<const guint8*>(bytes.data());
  if (!metadata || api.metadata_open_buf(metadata.get(), data, static_cast<glong>(bytes.size()),
                                         &error) == FALSE) {
    if (error != nullptr) api.error_free(error);
    return MetadataHandle(nullptr, Unref{&api});
  }
  return metadata;
}

// Panasonic raw files state the whole sensor as their size; the picture that raw developers
// show is what lies inside the sensor's borders: top, left, bottom and right, tags 4 to 7 of
// their main directory (named by number, as exiv2's names for them changed between versions).
template <class ReadTag>
std::optional<Resolution> inside_sensor_borders(ReadTag&& tag) {
  std::int64_t borders[4] = {};
  constexpr const char* kBorders[4] = {"Exif.PanasonicRaw.0x0004", "Exif.PanasonicRaw.0x0005",
                                       "Exif.PanasonicRaw.0x0006", "Exif.PanasonicRaw.0x0007"};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::optional<std::string> text = tag(kBorders[i]);
    if (!text) return std::nullopt;
    const auto [end, failure] =
        std::from_chars(text->data(), text->data() + text->size(), borders[i]);
    if (failure != std::errc() || end != text->data() + text->size()) return std::nullopt;
  }
  const auto [top, left, bottom, right] = borders;
  constexpr std::int64_t kLargest = std::numeric_limits<std::int32_t>::max();
  if (top < 0 || left < 0 || bottom <= top || right <= left || bottom - top > kLargest ||
      right - left > kLargest) {
    return std::nullopt;
  }
  return Resolution{static_cast<std::int32_t>(right - left),
                    static_cast<std::int32_t>(bottom - top)};
}

// The tags of one file as the metadata below are made of them: gexiv2's reading of the bytes
// exiv2 was given (Gexiv2Tags), or our own of a JPEG's plain EXIF block (ExifFieldTags). Each
// offers:
//   bool has_exif, has_xmp, has_iptc: whether the file holds tags of the family at all;
//   std::optional<std::string> one(const char* key): a tag's value as gexiv2 writes it as text;
//   std::vector<std::string> list(const char* key): the items of a bag or repeated dataset;
//   ExifGps gps(): gexiv2_metadata_try_get_gps_info's outcome;
//   bool panoramic(): "Xmp.GPano.UsePanoramaViewer" reads as the number 1;
//   std::optional<Resolution> size(): the picture size exiv2 reads, none for 0 x 0.

// The texts of the tags that carry ratings, labels and keywords; a family of tags the file holds
// none of is not looked in (see metadata_of).
template <class Tags>
TagTexts read_tag_texts(Tags& source) {
  const auto one = [&source](const char* key) { return source.one(key); };
  const auto list = [&source](const char* key) { return source.list(key); };
  const bool has_exif = source.has_exif;
  const bool has_xmp = source.has_xmp;
  const bool has_iptc = source.has_iptc;
  TagTexts texts;
  // The rating sources are read in order until one gives a value that reads.
  const auto settled = [&texts] {
    return (texts.xmp_rating && parse_rating(*texts.xmp_rating)) ||
           (texts.exif_rating && parse_rating(*texts.exif_rating).value_or(kRejected) >= 0) ||
           (texts.exif_rating_percent && stars_of_percent(*texts.exif_rating_percent));
  };
  if (has_xmp) texts.xmp_rating = one("Xmp.xmp.Rating");
  if (has_exif && !settled()) texts.exif_rating = one("Exif.Image.Rating");
  if (has_exif && !settled()) texts.exif_rating_percent = one("Exif.Image.RatingPercent");
  if (has_xmp && !settled()) texts.microsoft_rating = one("Xmp.MicrosoftPhoto.Rating");
  if (has_xmp) {
    texts.xmp_label = one("Xmp.xmp.Label");
    // exiv2 knows darktable's namespace once it has met it in a packet, which registers it;
    // before, the look-up fails and finds nothing, as there is nothing to find.
    if (!texts.xmp_label) texts.darktable_labels = list("Xmp.darktable.colorlabels");
    texts.subjects = list("Xmp.dc.subject");
    texts.hierarchical_subjects = list("Xmp.lr.hierarchicalSubject");
    texts.digikam_tags = list("Xmp.digiKam.TagsList");
    texts.microsoft_keywords = list("Xmp.MicrosoftPhoto.LastKeywordXMP");
  }
  if (has_iptc) texts.iptc_keywords = list("Iptc.Application2.Keywords");
  return texts;
}

// The metadata of a file's tags, whichever reader read them.
template <class Tags>
ImageMetadata metadata_of(Tags& source, std::string_view mime) {
  ImageMetadata info;
  // A look-up in a family of tags the file holds none of finds nothing, so it is not made:
  // exiv2 parses every key it is asked for against its tables, which costs more than reading a
  // small file's tags.
  const auto held = [&](std::string_view key) {
    if (key.starts_with("Exif.")) return source.has_exif;
    if (key.starts_with("Xmp.")) return source.has_xmp;
    if (key.starts_with("Iptc.")) return source.has_iptc;
    return true;
  };
  // gexiv2 reads the position from the EXIF GPS tags.
  const ExifGps gps = source.has_exif ? source.gps() : ExifGps{};
  // A block without altitude is reported as a failure, with the position read all the same.
  if (gps.read || (gps.longitude != 0.0 && gps.latitude != 0.0 && gps.altitude == 0.0)) {
    info.position = Point{gps.latitude, gps.longitude};
  }
  const auto tag = [&](const char* key) -> std::optional<std::string> {
    if (!held(key)) return std::nullopt;
    return source.one(key);
  };
  info.date_time_original = tag("Exif.Photo.DateTimeOriginal");
  if (!info.date_time_original || !parse_exif_date_time(*info.date_time_original)) {
    // Rare in camera files, so only read when they may serve.
    constexpr std::pair<const char*, DateSyntax> kOtherDates[] = {
        {"Exif.Photo.DateTimeDigitized", DateSyntax::Exif},
        {"Xmp.exif.DateTimeOriginal", DateSyntax::Iso},
        {"Xmp.photoshop.DateCreated", DateSyntax::Iso},
        {"Xmp.xmp.CreateDate", DateSyntax::Iso},
    };
    for (const auto& [key, syntax] : kOtherDates) {
      if (auto text = tag(key)) info.other_dates.push_back({syntax, std::move(*text)});
    }
    if (auto date = tag("Iptc.Application2.DateCreated")) {
      const auto time = tag("Iptc.Application2.TimeCreated");
      info.other_dates.push_back({DateSyntax::Iso, time ? *date + "T" + *time : *date});
    }
    if (auto text = tag("Exif.Image.DateTime")) {
      info.other_dates.push_back({DateSyntax::Exif, std::move(*text)});
    }
  }
  if (!info.position) {
    auto xmp_latitude = tag("Xmp.exif.GPSLatitude");
    auto xmp_longitude = xmp_latitude ? tag("Xmp.exif.GPSLongitude") : std::nullopt;
    if (xmp_latitude && xmp_longitude) {
      const auto x = parse_xmp_coordinate(*xmp_latitude);
      const auto y = parse_xmp_coordinate(*xmp_longitude);
      if (x && y) info.position = Point{*x, *y};
    }
  }
  info.panoramic = source.has_xmp && source.panoramic();
  info.resolution = source.size();
  if (mime == "image/x-panasonic-rw2") {
    if (auto inside = inside_sensor_borders(tag)) info.resolution = inside;
  }
  TagsRead tags = tags_from_texts(read_tag_texts(source));
  info.tags = std::move(tags.tags);
  info.tag_problems = std::move(tags.problems);
  return info;
}

// Which families of tags a file opened by gexiv2 is read for.
enum class Families : std::uint8_t {
  All,
  // A sidecar: exiv2 copies its XMP into EXIF and IPTC tags of its own, which are not the file's.
  XmpOnly,
};

// The tags of a file opened by gexiv2.
class Gexiv2Tags {
 public:
  Gexiv2Tags(const Api& api, GExiv2Metadata* handle, Families families = Families::All)
      : has_exif(families == Families::All && api.has_exif(handle) == TRUE),
        has_xmp(api.has_xmp(handle) == TRUE),
        has_iptc(families == Families::All && api.has_iptc(handle) == TRUE),
        api_(api),
        handle_(handle) {}

  Gexiv2Tags(const Gexiv2Tags&) = delete;
  Gexiv2Tags& operator=(const Gexiv2Tags&) = delete;

  ~Gexiv2Tags() { clear(); }

  const bool has_exif;
  const bool has_xmp;
  const bool has_iptc;

  // Each read reports its own failure; a missing tag is no error of the file.
  std::optional<std::string> one(const char* key) {
    std::optional<std::string> value;
    if (gchar* text = api_.get_tag_string(handle_, key, &error_)) {
      value = std::string(text);
      api_.free(text);
    }
    clear();
    return value;
  }

  std::vector<std::string> list(const char* key) {
    // An editor writes a few dozen keywords; a list is cut well beyond that.
    constexpr std::size_t kMaxItems = 4096;
    std::vector<std::string> values;
    if (gchar** items = api_.get_tag_multiple(handle_, key, &error_)) {
      for (gchar** item = items; *item != nullptr && values.size() < kMaxItems; ++item) {
        values.emplace_back(*item);
      }
      api_.strfreev(items);
    }
    clear();
    return values;
  }

  ExifGps gps() {
    ExifGps read;
    read.read = api_.get_gps_info(handle_, &read.longitude, &read.latitude, &read.altitude,
                                  &error_) == TRUE;
    clear();
    return read;
  }

  bool panoramic() {
    const bool used = api_.get_tag_long(handle_, "Xmp.GPano.UsePanoramaViewer", &error_) == 1;
    clear();
    return used;
  }

  [[nodiscard]] std::optional<Resolution> size() const {
    const gint width = api_.get_pixel_width(handle_);
    const gint height = api_.get_pixel_height(handle_);
    if (width == 0 && height == 0) return std::nullopt;
    return Resolution{width, height};
  }

 private:
  void clear() {
    if (error_ != nullptr) api_.error_free(error_);
    error_ = nullptr;
  }

  const Api& api_;
  GExiv2Metadata* handle_;
  GError* error_ = nullptr;
};

// The tags of a JPEG whose only metadata is an EXIF block that our own reader read.
struct ExifFieldTags {
  const ExifFields& fields;
  std::optional<Resolution> frame;
  const bool has_exif = fields.any;
  const bool has_xmp = false;
  const bool has_iptc = false;

  [[nodiscard]] std::optional<std::string> one(std::string_view key) const {
    if (key == "Exif.Photo.DateTimeOriginal") return fields.date_time_original;
    if (key == "Exif.Photo.DateTimeDigitized") return fields.date_time_digitized;
    if (key == "Exif.Image.DateTime") return fields.date_time;
    if (key == "Exif.Image.Rating") return fields.rating;
    if (key == "Exif.Image.RatingPercent") return fields.rating_percent;
    return std::nullopt;
  }

  [[nodiscard]] static std::vector<std::string> list(const char*) { return {}; }

  [[nodiscard]] ExifGps gps() const { return fields.gps; }

  [[nodiscard]] static bool panoramic() { return false; }

  [[nodiscard]] std::optional<Resolution> size() const { return frame; }
};

std::optional<ImageMetadata> read_metadata(const Api& api, std::string_view bytes,
                                           std::string_view mime) {
  const MetadataHandle metadata = open_metadata(api, bytes);
  if (!metadata) return std::nullopt;
  Gexiv2Tags tags(api, metadata.get());
  return metadata_of(tags, mime);
}

// Whether XML text declares a document type or entities, which an XMP packet never needs and
// which could make its parser expand text without bound.
bool declares_entities(std::string_view text) {
  for (std::size_t at = text.find("<!"); at != std::string_view::npos;
       at = text.find("<!", at + 2)) {
    std::string word(text.substr(at + 2, 7));
    for (char& c : word) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (word.starts_with("DOCTYPE") || word.starts_with("ENTITY")) return true;
  }
  return false;
}

// Whether text starts as XML does, after a byte-order mark and blanks: exiv2 tells formats by
// their content, and a sidecar must not reach its readers of other formats.
bool starts_as_xml(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '<';
}

SidecarTags read_sidecar_bytes(const Api& api, std::string_view bytes) {
  SidecarTags read;
  if (!starts_as_xml(bytes)) {
    read.problems.emplace_back("it is not an XMP packet");
    return read;
  }
  if (declares_entities(bytes)) {
    read.problems.emplace_back("it declares a document type or entities");
    return read;
  }
  const MetadataHandle metadata = open_metadata(api, bytes);
  if (!metadata || api.has_xmp(metadata.get()) == FALSE) {
    read.problems.emplace_back("it is not an XMP packet");
    return read;
  }
  Gexiv2Tags source(api, metadata.get(), Families::XmpOnly);
  TagsRead tags = tags_from_texts(read_tag_texts(source));
  read.tags = std::move(tags.tags);
  read.problems = std::move(tags.problems);
  return read;
}

std::optional<std::vector<std::uint8_t>> read_preview(const Api& api, std::string_view bytes) {
  const MetadataHandle metadata = open_metadata(api, bytes);
  if (!metadata) return std::nullopt;
  GError* error = nullptr;
  // The array and its properties belong to the metadata object.
  GExiv2PreviewProperties** properties = api.get_preview_properties(metadata.get());
  if (properties == nullptr) return std::nullopt;
  GExiv2PreviewProperties* largest = nullptr;
  std::uint64_t largest_area = 0;
  for (GExiv2PreviewProperties** each = properties; *each != nullptr; ++each) {
    const std::uint64_t area =
        std::uint64_t{api.preview_width(*each)} * std::uint64_t{api.preview_height(*each)};
    if (largest == nullptr || area > largest_area) {
      largest = *each;
      largest_area = area;
    }
  }
  if (largest == nullptr) return std::nullopt;
  GExiv2PreviewImage* image = api.get_preview_image(metadata.get(), largest, &error);
  if (image == nullptr) {
    if (error != nullptr) api.error_free(error);
    return std::nullopt;
  }
  const auto free_image = [&api](GExiv2PreviewImage* preview) { api.object_unref(preview); };
  const std::unique_ptr<GExiv2PreviewImage, decltype(free_image)> owner(image, free_image);
  guint32 size = 0;
  const guint8* data = api.preview_data(image, &size);
  if (data == nullptr || size == 0) return std::nullopt;
  return std::vector<std::uint8_t>(data, data + size);
}

}  // namespace

std::optional<ImageMetadata> exif_jpeg_metadata(std::string_view bytes) {
  const auto segments = plain_segments(bytes, ExifSegment::Allowed);
  if (!segments || !segments->exif) return std::nullopt;
  const auto fields = read_exif_fields(*segments->exif);
  if (!fields) return std::nullopt;
  ExifFieldTags tags{*fields, frame_size(*segments)};
  return metadata_of(tags, "image/jpeg");
}

Result<std::optional<ImageMetadata>> read_metadata_through_gexiv2(std::string_view bytes,
                                                                  std::string_view mime) {
  const Loaded& loaded = gexiv2();
  if (loaded.error) return fail(*loaded.error);
  return guarded([&] { return read_metadata(loaded.api, bytes, mime); },
                 [](std::string_view) { return std::optional<ImageMetadata>(); });
}

Result<std::optional<std::vector<std::uint8_t>>> read_largest_preview(
    const std::filesystem::path& path) {
  auto file = FileHead::open(path);
  if (!file) return fail(file.error());
  const std::optional<Kind> kind = sniff(std::as_bytes(std::span(file->head())));
  if (!kind || kind->category != Category::Image) return std::nullopt;
  if (kind->mime == "image/x-canon-cr3") {
    // exiv2 never sees the CR3 container; its JPEG pictures are found by our own box walk.
    auto preview = guarded([&file] { return containers::read_cr3_preview(file_source(*file)); },
                           [](std::string_view) { return std::optional<std::string>(); });
    if (!preview) return std::nullopt;
    return std::vector<std::uint8_t>(preview->begin(), preview->end());
  }
  const Loaded& loaded = gexiv2();
  if (loaded.error) return fail(*loaded.error);
  const auto input = exiv2_input(*file, kind->mime, Exiv2Need::Previews);
  if (!input) return std::nullopt;
  return guarded([&] { return read_preview(loaded.api, input->bytes()); },
                 [](std::string_view) { return std::optional<std::vector<std::uint8_t>>(); });
}

Result<std::optional<ImageMetadata>> read_image_metadata(FileHead& file, std::string_view mime) {
  const auto input = exiv2_input(file, mime);
  // A JPEG without metadata segments (a stripped picture, a screenshot) holds nothing but its
  // size for exiv2, whose opening costs more than the rest of its inspection: gexiv2 builds the
  // list of embedded previews for every file it opens. Nor does one whose only metadata is a
  // plain EXIF block, which our own reader reads. Neither needs gexiv2 loaded.
  if (input && mime == "image/jpeg") {
    if (auto plain = plain_jpeg_metadata(input->bytes())) return plain;
    if (auto own = guarded([&] { return exif_jpeg_metadata(input->bytes()); },
                           [](std::string_view) { return std::optional<ImageMetadata>(); })) {
      return own;
    }
  }
  const Loaded& loaded = gexiv2();
  if (loaded.error) return fail(*loaded.error);
  if (!input) return std::nullopt;
  // exiv2 throws C++ exceptions through gexiv2 on damaged files (an overflow in the WebP
  // reader, a length error in the JPEG 2000 one): such a file is one gexiv2 cannot open.
  return guarded([&] { return read_metadata(loaded.api, input->bytes(), mime); },
                 [](std::string_view) { return std::optional<ImageMetadata>(); });
}

SidecarTags read_sidecar(const std::filesystem::path& path) {
  SidecarTags read;
  auto bytes = read_regular_file(path, kMaxSidecarSize);
  if (!bytes) {
    // The reason without the path, which the caller's message names.
    std::string_view reason = bytes.error().source() != nullptr ? bytes.error().source()->message
                                                                : bytes.error().message();
    const std::string quoted = "`" + path.native() + "` ";
    if (reason.starts_with(quoted)) {
      reason.remove_prefix(quoted.size());
      read.problems.push_back(fmt::format("it {}", reason));
    } else {
      read.problems.emplace_back(reason);
    }
    return read;
  }
  return read_sidecar_text(std::string_view(bytes->data(), bytes->size()));
}

SidecarTags read_sidecar_text(std::string_view text) {
  SidecarTags read;
  if (text.size() > kMaxSidecarSize) {
    read.problems.push_back(fmt::format("it is larger than {} MiB", kMaxSidecarSize >> 20U));
    return read;
  }
  const Loaded& loaded = gexiv2();
  if (loaded.error) {
    read.problems.emplace_back(loaded.error->message());
    return read;
  }
  return guarded([&] { return read_sidecar_bytes(loaded.api, text); },
                 [](std::string_view reason) {
                   SidecarTags failed;
                   failed.problems.push_back(fmt::format("exiv2 cannot read it: {}", reason));
                   return failed;
                 });
}

Result<std::optional<ImageMetadata>> read_image_metadata(const std::filesystem::path& path) {
  auto file = FileHead::open(path);
  if (!file) return fail(file.error());
  const std::optional<Kind> kind = sniff(std::as_bytes(std::span(file->head())));
  if (!kind || kind->category != Category::Image) return std::nullopt;
  return read_image_metadata(*file, kind->mime);
}

}  // namespace plimo::tags
