/*
 * Builds test pictures and reads their metadata back. The pixel makers fill tightly packed 8-bit
 * RGB buffers from plain arithmetic and a seed, and the writers hand such buffers to TurboJPEG,
 * libpng or libwebp. The tagging functions work on a picture already on disk: they open it with
 * gexiv2, change the metadata in memory and save it to the same path, so the picture has to be
 * written first. The two readers answer an input that gexiv2 cannot open with an empty optional,
 * where the writers throw. The remaining functions assemble PNG and JPEG bytes in memory, with
 * headers or chunks chosen by the caller.
 */
#include "support/media_fixtures.hpp"

#include <fmt/format.h>
#include <gexiv2/gexiv2.h>
#include <png.h>
#include <turbojpeg.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "support/support.hpp"

namespace plimo::test {

namespace fs = std::filesystem;

namespace {

// Rows follow each other without padding, three bytes a pixel, which is what lets the encoders
// below be given a row stride of zero.
std::vector<unsigned char> pixels(int width, int height) {
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width * height * 3));
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = 200;
    rgb[i + 1] = 120;
    rgb[i + 2] = 40;
  }
  return rgb;
}

// Degrees as the three EXIF rationals "d/1 m/1 s/100".
std::string rationals(double degrees) {
  // The sign is dropped here, so the caller has to record the hemisphere separately. For 48.8584
  // the whole part is 48, the rest is 51.504 minutes, and 0.504 minutes are 30.24 seconds, which
  // gives "48/1 51/1 3024/100".
  degrees = std::fabs(degrees);
  const int whole = static_cast<int>(degrees);
  const double minutes_full = (degrees - whole) * 60;
  const int minutes = static_cast<int>(minutes_full);
  const long hundredths = std::lround((minutes_full - minutes) * 60 * 100);
  return fmt::format("{}/1 {}/1 {}/100", whole, minutes, hundredths);
}

}  // namespace

void write_jpeg(const fs::path& path, int width, int height) {
  tjhandle handle = tjInitCompress();
  const auto rgb = pixels(width, height);
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // With a null output pointer TurboJPEG allocates the buffer itself, hence the tjFree below. The
  // pitch of 0 stands for rows of exactly width times three bytes.
  if (tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_420, 85,
                  0) != 0) {
    tjDestroy(handle);
    throw std::runtime_error("tjCompress2 failed");
  }
  // The view points into TurboJPEG's buffer, so the buffer may be freed only after the write has
  // returned.
  write_file(path, std::string_view(reinterpret_cast<const char*>(jpeg), size));
  tjFree(jpeg);
  tjDestroy(handle);
}

void write_jpeg_pixels(const fs::path& path, int width, int height,
                       const std::vector<unsigned char>& rgb, JpegMode mode, int quality) {
  fs::create_directories(path.parent_path());
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // The flag changes only the order in which the coefficients are stored: the same pixels and
  // quality go through the same quantization in both modes.
  const int flags = mode == JpegMode::Progressive ? TJFLAG_PROGRESSIVE : 0;
  if (tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_420, quality,
                  flags) != 0) {
    tjDestroy(handle);
    throw std::runtime_error("tjCompress2 failed");
  }
  write_file(path, std::string_view(reinterpret_cast<const char*>(jpeg), size));
  tjFree(jpeg);
  tjDestroy(handle);
}

std::vector<unsigned char> photo_pixels(int width, int height, unsigned seed) {
  // Both factors are widened before they are multiplied, so the product is computed in std::size_t
  // and not in int.
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) *
                                 static_cast<std::size_t>(height) * 3);
  // Unsigned arithmetic wraps modulo 2^32, so each seed gives a defined start, and the multiplier
  // puts neighbouring seeds far apart. Seed 0 starts at 1.
  std::uint32_t state = seed * 2654435761u + 1;
  const auto noise = [&state] {
    // Sum of four uniform values: roughly Gaussian, within about ±6.
    int sum = 0;
    for (int i = 0; i < 4; ++i) {
      // A linear congruential step. The top three bits are taken because the low bits of such a
      // generator repeat after very short periods. Each draw is 0 to 7, so four of them sum to 0
      // to 28, and subtracting 14 centres the noise on zero with a standard deviation of about
      // 4.6.
      state = state * 1664525u + 1013904223u;
      sum += static_cast<int>(state >> 29);
    }
    return sum - 14;
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Positions are fractions of the picture from 0 up to but not including 1, so the same scene
      // is drawn at whatever size is asked for; v grows downwards.
      const double u = static_cast<double>(x) / width;
      const double v = static_cast<double>(y) / height;
      // A sky, a horizon, a sun and some texture.
      const bool ground = v > 0.6 + 0.05 * std::sin(u * 9);
      // The distance is measured in fractions of width and height, so the disc is round only in a
      // square picture. It reaches down to v = 0.33, while the horizon stays at 0.55 or lower in
      // the picture, so the sun never meets the ground.
      const bool sun = std::hypot(u - 0.7, v - 0.25) < 0.08;
      double red = ground ? 90 + 40 * std::sin(u * 40) * std::sin(v * 30) : 120 + 80 * v;
      double green = ground ? 110 + 30 * std::cos(u * 25 + v * 10) : 160 + 60 * v;
      double blue = ground ? 60 + 20 * std::sin(v * 50) : 230 - 40 * v;
      if (sun) red = green = blue = 250;
      const auto at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                       static_cast<std::size_t>(x)) *
                      3;
      const double channels[3] = {red, green, blue};
      for (std::size_t c = 0; c < 3; ++c) {
        // Each channel draws its own noise, in a fixed order of rows, pixels and channels, which
        // keeps the result the same for the same seed and size. The clamp must come before the
        // cast, since converting a double outside the range of unsigned char is undefined: 250
        // plus 14 becomes 255.
        rgb[at + c] = static_cast<unsigned char>(std::clamp(channels[c] + noise(), 0.0, 255.0));
      }
    }
  }
  return rgb;
}

std::vector<unsigned char> scene_pixels(int width, int height, unsigned seed, double figure_at) {
  std::uint32_t state = seed * 2654435761u + 12345u;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    // Dropping the low 8 bits leaves 24, so the quotient runs from 0 up to just below 1, and
    // `between` never quite reaches its upper bound.
    return static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
  };
  const auto between = [&next](double low, double high) { return low + (high - low) * next(); };
  // The order of the draws from here to the figure's colour is part of the picture: adding,
  // removing or moving one changes everything drawn after it, for every seed. `figure_at` takes no
  // part in them, so moving the figure leaves the scene as it was.
  const double horizon = between(0.4, 0.7);
  const double wave = between(0.0, 0.08);
  const double wave_frequency = between(3, 15);
  const double sun_u = between(0.1, 0.9);
  // The upper bound depends on the horizon, so that value has to be drawn first. The sun's centre
  // stays at least 0.1 above the mean horizon, and since the horizon is 0.4 or more the bounds
  // cannot cross.
  const double sun_v = between(0.05, horizon - 0.1);
  const double sun_radius = between(0.04, 0.12);
  const double sky[3] = {between(60, 200), between(100, 220), between(150, 255)};
  const double ground[3] = {between(40, 160), between(40, 160), between(20, 120)};
  const double texture = between(10, 60);

  // A building as a rectangle: the edges are fractions of the width and height, and the bottom is
  // not stored because it follows from the horizon.
  struct Block {
    double left, right, top;
    double colour[3];
  };

  // The cast truncates, so a draw from 2 up to 7 gives two to six blocks.
  std::vector<Block> blocks(static_cast<std::size_t>(between(2, 7)));
  for (Block& block : blocks) {
    block.left = between(0, 0.9);
    // The right edge can pass 1, for example 0.85 + 0.18 = 1.03. No pixel has such a u, so the
    // block is simply cut off at the border.
    block.right = block.left + between(0.04, 0.2);
    block.top = horizon - between(0.05, 0.35);
    for (double& channel : block.colour) channel = between(20, 240);
  }
  const double figure_colour[3] = {between(0, 80), between(0, 80), between(0, 80)};
  // The noise has a state of its own, and every pixel draws from it whatever is painted there. The
  // grain therefore stays in place when the figure moves.
  std::uint32_t noise_state = seed + 1;
  const auto noise = [&noise_state] {
    int sum = 0;
    for (int i = 0; i < 4; ++i) {
      noise_state = noise_state * 1664525u + 1013904223u;
      sum += static_cast<int>(noise_state >> 29);
    }
    return sum - 14;
  };
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) *
                                 static_cast<std::size_t>(height) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width;
      const double v = static_cast<double>(y) / height;
      double colour[3];
      const bool below = v > horizon + wave * std::sin(u * wave_frequency);
      for (std::size_t c = 0; c < 3; ++c) {
        // The channel number shifts the phase of the ground's texture, so its colours vary a
        // little instead of only its brightness. The sky's factor grows from 0.7 at the top,
        // making it lighter towards the horizon.
        colour[c] = below ? ground[c] + 30 * std::sin(u * texture + static_cast<double>(c)) *
                                            std::sin(v * texture * 0.7)
                          : sky[c] * (0.7 + 0.5 * v);
      }
      // The vertical distance is converted to fractions of the width, which makes the sun round in
      // pixels. At 800x600 a v distance of 0.1 is 60 pixels, or 0.075 of the width.
      if (!below && std::hypot(u - sun_u, (v - sun_v) * height / width) < sun_radius) {
        colour[0] = colour[1] = 250;
        colour[2] = 220;
      }
      // Painted after the sun, so a building hides it, and a later block covers an earlier one.
      // The bottom lies 0.05 below the mean horizon.
      for (const Block& block : blocks) {
        if (u >= block.left && u < block.right && v >= block.top && v < horizon + 0.05) {
          for (std::size_t c = 0; c < 3; ++c) colour[c] = block.colour[c];
        }
      }
      // The figure: an upright ellipse standing on the ground.
      if (std::hypot((u - figure_at) / 0.07, (v - horizon) / 0.25) < 1) {
        // Painted last, over everything else. The ellipse is centred on the mean horizon and
        // reaches 0.07 of the width to either side and 0.25 of the height up and down, so at 0.3
        // it covers u from 0.23 to 0.37.
        for (std::size_t c = 0; c < 3; ++c) colour[c] = figure_colour[c];
      }
      const auto at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                       static_cast<std::size_t>(x)) *
                      3;
      for (std::size_t c = 0; c < 3; ++c) {
        rgb[at + c] = static_cast<unsigned char>(std::clamp(colour[c] + noise(), 0.0, 255.0));
      }
    }
  }
  return rgb;
}

void write_png(const fs::path& path, int width, int height) {
  // libpng opens the file itself and does not create missing directories, so they have to exist
  // before the write.
  fs::create_directories(path.parent_path());
  png_image image{};
  // The simplified API refuses an image whose version is not set, and expects the other fields
  // zeroed, as the braces above do.
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  const auto rgb = pixels(width, height);
  // The zeros ask for no conversion to 8 bits and for a row stride worked out from the width and
  // format. A return of zero means failure.
  if (png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) == 0) {
    throw std::runtime_error("png_image_write_to_file failed");
  }
}

void write_png_pixels(const fs::path& path, int width, int height,
                      const std::vector<unsigned char>& rgb) {
  fs::create_directories(path.parent_path());
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  if (png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) == 0) {
    throw std::runtime_error("png_image_write_to_file failed");
  }
}

void write_webp_pixels(const fs::path& path, int width, int height,
                       const std::vector<unsigned char>& rgb, int quality) {
  fs::create_directories(path.parent_path());
  std::uint8_t* encoded = nullptr;
  // The stride is in bytes, not pixels. libwebp allocates the output and reports failure as a size
  // of 0; the buffer goes back through WebPFree once it has been written.
  const std::size_t size =
      WebPEncodeRGB(rgb.data(), width, height, width * 3, static_cast<float>(quality), &encoded);
  if (size == 0) throw std::runtime_error("WebPEncodeRGB failed");
  write_file(path, std::string_view(reinterpret_cast<const char*>(encoded), size));
  WebPFree(encoded);
}

void tag_image(const fs::path& path, const ExifTags& tags, const OtherTags& other) {
  // The static makes the initialization run once, at the first call. Its result is kept, so after
  // a failure every later call throws as well.
  static const bool started = gexiv2_initialize() == TRUE;
  if (!started) throw std::runtime_error("gexiv2_initialize failed");
  GExiv2Metadata* metadata = gexiv2_metadata_new();
  GError* error = nullptr;
  if (gexiv2_metadata_open_path(metadata, path.c_str(), &error) == FALSE) {
    g_object_unref(metadata);
    throw std::runtime_error("cannot open " + path.native());
  }
  const auto set = [&](const char* key, const std::string& value) {
    if (gexiv2_metadata_try_set_tag_string(metadata, key, value.c_str(), &error) == FALSE) {
      throw std::runtime_error(std::string("cannot set ") + key);
    }
  };
  if (tags.date_time_original) set("Exif.Photo.DateTimeOriginal", *tags.date_time_original);
  // The sign of a coordinate lives only in its reference tag, because `rationals` drops it: a
  // latitude of -33.5 becomes "S" with "33/1 30/1 0/100".
  if (tags.gps) {
    set("Exif.GPSInfo.GPSLatitudeRef", tags.gps->latitude >= 0 ? "N" : "S");
    set("Exif.GPSInfo.GPSLatitude", rationals(tags.gps->latitude));
    set("Exif.GPSInfo.GPSLongitudeRef", tags.gps->longitude >= 0 ? "E" : "W");
    set("Exif.GPSInfo.GPSLongitude", rationals(tags.gps->longitude));
    // Height is stored in hundredths of a metre without its sign, and the reference tells above
    // (0) from below (1) sea level: 35.0 becomes "0" and "3500/100".
    if (tags.gps->altitude) {
      set("Exif.GPSInfo.GPSAltitudeRef", *tags.gps->altitude >= 0 ? "0" : "1");
      set("Exif.GPSInfo.GPSAltitude",
          fmt::format("{}/100", std::lround(std::fabs(*tags.gps->altitude) * 100)));
    }
  }
  if (tags.use_panorama_viewer) set("Xmp.GPano.UsePanoramaViewer", *tags.use_panorama_viewer);
  // These come last, so a key that was already set above takes the value given here.
  for (const auto& [key, value] : other) set(key.c_str(), value);
  // Until this call the changes exist only in memory; a tag that cannot be set leaves the file on
  // disk as it was.
  if (gexiv2_metadata_save_file(metadata, path.c_str(), &error) == FALSE) {
    g_object_unref(metadata);
    throw std::runtime_error("cannot save " + path.native());
  }
  g_object_unref(metadata);
}

void tag_image_lists(const fs::path& path, const ListTags& lists, const OtherTags& other) {
  static const bool started = gexiv2_initialize() == TRUE;
  if (!started) throw std::runtime_error("gexiv2_initialize failed");
  GError* error = nullptr;
  // exiv2 rejects an XMP key whose prefix it does not know, so this precedes the tags. A failed
  // registration is not fatal, but its error is freed and reset, because GLib expects a null error
  // pointer at the next call.
  if (gexiv2_metadata_try_register_xmp_namespace("http://darktable.sf.net/", "darktable", &error) ==
          FALSE &&
      error != nullptr) {
    g_error_free(error);
    error = nullptr;
  }
  GExiv2Metadata* metadata = gexiv2_metadata_new();
  if (gexiv2_metadata_open_path(metadata, path.c_str(), &error) == FALSE) {
    g_object_unref(metadata);
    throw std::runtime_error("cannot open " + path.native());
  }
  // Takes the result of a call already made and releases the metadata before throwing, since no
  // destructor would do it.
  const auto check = [&](gboolean done, const std::string& key) {
    if (done == FALSE) {
      g_object_unref(metadata);
      throw std::runtime_error("cannot set " + key);
    }
  };
  for (const auto& [key, values] : lists) {
    if (key.starts_with("Xmp.darktable.")) {
      // exiv2 knows no type of darktable's properties: the sequence is made, then its items.
      check(gexiv2_metadata_try_set_xmp_tag_struct(metadata, key.c_str(), GEXIV2_STRUCTURE_XA_SEQ,
                                                   &error),
            key);
      for (std::size_t i = 0; i < values.size(); ++i) {
        // XMP counts array items from 1, so the first value goes to
        // "Xmp.darktable.colorlabels[1]". A key without values leaves an empty sequence.
        const std::string item = fmt::format("{}[{}]", key, i + 1);
        check(gexiv2_metadata_try_set_tag_string(metadata, item.c_str(), values[i].c_str(), &error),
              item);
      }
      continue;
    }
    std::vector<const gchar*> items;
    for (const std::string& value : values) items.push_back(value.c_str());
    // gexiv2 finds the end of the list by this null. The pointers before it refer to the strings
    // in `lists`, which outlive the call.
    items.push_back(nullptr);
    check(gexiv2_metadata_try_set_tag_multiple(metadata, key.c_str(), items.data(), &error), key);
  }
  for (const auto& [key, value] : other) {
    check(gexiv2_metadata_try_set_tag_string(metadata, key.c_str(), value.c_str(), &error), key);
  }
  if (gexiv2_metadata_save_file(metadata, path.c_str(), &error) == FALSE) {
    g_object_unref(metadata);
    throw std::runtime_error("cannot save " + path.native());
  }
  g_object_unref(metadata);
}

void untag_image(const fs::path& path, const char* key) {
  GExiv2Metadata* metadata = gexiv2_metadata_new();
  GError* error = nullptr;
  // The steps run left to right and stop at the first failure, so the file is saved only after the
  // tag has been removed.
  if (gexiv2_metadata_open_path(metadata, path.c_str(), &error) == FALSE ||
      gexiv2_metadata_try_clear_tag(metadata, key, &error) == FALSE ||
      gexiv2_metadata_save_file(metadata, path.c_str(), &error) == FALSE) {
    g_object_unref(metadata);
    throw std::runtime_error(std::string("cannot remove ") + key);
  }
  g_object_unref(metadata);
}

void embed_thumbnail(const fs::path& path, const fs::path& jpeg) {
  GExiv2Metadata* metadata = gexiv2_metadata_new();
  GError* error = nullptr;
  // The same chain as in `untag_image`: a thumbnail that cannot be read stops it before the save,
  // and the picture keeps its old contents.
  if (gexiv2_metadata_open_path(metadata, path.c_str(), &error) == FALSE ||
      gexiv2_metadata_set_exif_thumbnail_from_file(metadata, jpeg.c_str(), &error) == FALSE ||
      gexiv2_metadata_save_file(metadata, path.c_str(), &error) == FALSE) {
    g_object_unref(metadata);
    throw std::runtime_error("cannot embed a thumbnail in " + path.native());
  }
  g_object_unref(metadata);
}

std::optional<DiskTags> read_tags_from_disk(const fs::path& path) {
  static const bool started = gexiv2_initialize() == TRUE;
  if (!started) throw std::runtime_error("gexiv2_initialize failed");
  GExiv2Metadata* metadata = gexiv2_metadata_new();
  GError* error = nullptr;
  if (gexiv2_metadata_open_path(metadata, path.c_str(), &error) == FALSE) {
    if (error != nullptr) g_error_free(error);
    g_object_unref(metadata);
    return std::nullopt;
  }
  // A failed read gives an empty optional rather than an exception. The error is reset after each
  // read so that the next one starts with a null pointer, and the text is copied before the GLib
  // string is freed.
  const auto tag = [&](const char* key) -> std::optional<std::string> {
    gchar* text = gexiv2_metadata_try_get_tag_string(metadata, key, &error);
    if (error != nullptr) g_error_free(error);
    error = nullptr;
    if (text == nullptr) return std::nullopt;
    std::string value(text);
    g_free(text);
    return value;
  };
  DiskTags tags;
  tags.date_time_original = tag("Exif.Photo.DateTimeOriginal");
  gdouble longitude = 0;
  gdouble latitude = 0;
  gdouble altitude = 0;
  gexiv2_metadata_try_get_gps_info(metadata, &longitude, &latitude, &altitude, &error);
  if (error != nullptr) g_error_free(error);
  // Zero stands for no position, so a picture placed at exactly 0, 0 reads as having none. The
  // pair holds latitude first, although gexiv2 hands out longitude first.
  if (latitude != 0.0 || longitude != 0.0) tags.position = std::pair(latitude, longitude);
  tags.width = gexiv2_metadata_get_pixel_width(metadata);
  tags.height = gexiv2_metadata_get_pixel_height(metadata);
  g_object_unref(metadata);
  return tags;
}

std::optional<MemoryExif> read_exif_from_memory(std::string_view bytes) {
  static const bool started = gexiv2_initialize() == TRUE;
  if (!started) throw std::runtime_error("gexiv2_initialize failed");
  GExiv2Metadata* metadata = gexiv2_metadata_new();
  GError* error = nullptr;
  if (gexiv2_metadata_open_buf(metadata, reinterpret_cast<const guint8*>(bytes.data()),
                               static_cast<glong>(bytes.size()), &error) == FALSE) {
    if (error != nullptr) g_error_free(error);
    g_object_unref(metadata);
    return std::nullopt;
  }
  MemoryExif exif;
  // The keys come as a null-terminated array that belongs to the caller, so they are copied and
  // the array is freed with its strings.
  if (gchar** keys = gexiv2_metadata_get_exif_tags(metadata)) {
    for (gchar** key = keys; *key != nullptr; ++key) exif.keys.emplace_back(*key);
    g_strfreev(keys);
  }
  if (GExiv2PreviewProperties** previews = gexiv2_metadata_get_preview_properties(metadata)) {
    while (previews[exif.previews] != nullptr) ++exif.previews;
  }
  g_object_unref(metadata);
  return exif;
}

namespace {

std::string big_endian32(std::uint32_t value) {
  std::string bytes(4, '\0');
  // The shift runs 24, 16, 8, 0, so the highest byte comes first: 300 becomes 00 00 01 2C.
  for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
  return bytes;
}

std::string deflated(const std::string& bytes) {
  // The buffer starts at zlib's worst case for this input. compress2 then replaces `size` with the
  // length really used, to which the string is cut below.
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()),
                9) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(size);
  return out;
}

std::string compressed_jpeg(int width, int height, int flags) {
  tjhandle handle = tjInitCompress();
  const auto rgb = pixels(width, height);
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  if (tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_420, 85,
                  flags) != 0) {
    tjDestroy(handle);
    throw std::runtime_error("tjCompress2 failed");
  }
  // The string copies the bytes, so TurboJPEG's buffer can be freed before returning.
  std::string bytes(reinterpret_cast<const char*>(jpeg), size);
  tjFree(jpeg);
  tjDestroy(handle);
  return bytes;
}

}  // namespace

std::string png_chunk(std::string_view type, std::string_view data) {
  // The checksum covers the type and the data but not the length, and the length counts the data
  // alone. A 13-byte IHDR thus takes 25 bytes in all: 4 for the length, 4 for the type, 13 and 4
  // for the checksum.
  const std::string body = std::string(type) + std::string(data);
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  return big_endian32(static_cast<std::uint32_t>(data.size())) + body + big_endian32(crc);
}

std::string progressive_jpeg_claiming(int width, int height) {
  std::string bytes = compressed_jpeg(16, 16, TJFLAG_PROGRESSIVE);
  // The SOF2 segment: marker, length, precision, then height and width.
  const std::size_t frame = bytes.find("\xFF\xC2");
  if (frame == std::string::npos) throw std::runtime_error("no progressive frame header");
  // Counted from the marker, bytes 2 and 3 are the segment length and byte 4 the precision. Each
  // dimension has 16 bits, high byte first: a height of 40000 is written as 9C 40. The compressed
  // data still describes 16x16 pixels.
  bytes[frame + 5] = static_cast<char>(height >> 8);
  bytes[frame + 6] = static_cast<char>(height & 0xFF);
  bytes[frame + 7] = static_cast<char>(width >> 8);
  bytes[frame + 8] = static_cast<char>(width & 0xFF);
  return bytes;
}

std::string gray_png_claiming(std::uint32_t width, std::uint32_t height) {
  const std::string header =
      big_endian32(width) + big_endian32(height) + std::string("\x08\0\0\0\0", 5);
  // A few rows: a filter byte and `width` zero samples each.
  const std::string rows((std::size_t{width} + 1) * 4, '\0');
  // The signature and the chunk checksums are valid, so a reader gets as far as the stated size.
  // The image data inflates to four rows only, 4004 bytes for a width of 1000, and no IEND
  // follows.
  return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", header) + png_chunk("IDAT", deflated(rows));
}

std::string png_with_text(int width, int height, int chunks, std::size_t inflated) {
  std::vector<unsigned char> rgb = pixels(width, height);
  std::string raw;
  for (int y = 0; y < height; ++y) {
    // Every PNG row begins with a filter byte; 0 means the samples are stored unfiltered.
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(&rgb[static_cast<std::size_t>(y * width * 3)]),
               static_cast<std::size_t>(width * 3));
  }
  const std::string header = big_endian32(static_cast<std::uint32_t>(width)) +
                             big_endian32(static_cast<std::uint32_t>(height)) +
                             std::string("\x08\x02\0\0\0", 5);
  // The explicit length of 9 keeps both zero bytes: one ends the keyword, the other names the
  // deflate method. The zlib stream follows directly.
  const std::string text = std::string("Comment\0\0", 9) + deflated(std::string(inflated, 'a'));
  std::string png = "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", header);
  // The text is compressed once and repeated, so the file grows by a small chunk each time while
  // the inflated total is `chunks` times `inflated`. The chunks precede IDAT, so a reader going
  // through the file in order meets them before the pixels.
  for (int i = 0; i < chunks; ++i) png += png_chunk("zTXt", text);
  return png + png_chunk("IDAT", deflated(raw)) + png_chunk("IEND", "");
}

}  // namespace plimo::test
