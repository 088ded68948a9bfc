#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plimo::test {

// A small JPEG of flat colour, written with TurboJPEG.
void write_jpeg(const std::filesystem::path& path, int width, int height);

enum class JpegMode { Baseline, Progressive };

// A JPEG of the given 8-bit RGB pixels (width × height × 3 bytes), written with TurboJPEG at
// `quality` (90 unless told) with 4:2:0 chroma.
void write_jpeg_pixels(const std::filesystem::path& path, int width, int height,
                       const std::vector<unsigned char>& rgb, JpegMode mode = JpegMode::Baseline,
                       int quality = 90);

// A PNG of the given 8-bit RGB pixels, written with libpng.
void write_png_pixels(const std::filesystem::path& path, int width, int height,
                      const std::vector<unsigned char>& rgb);

// A lossy WebP of the given 8-bit RGB pixels at `quality`, written with libwebp.
void write_webp_pixels(const std::filesystem::path& path, int width, int height,
                       const std::vector<unsigned char>& rgb, int quality);

// Camera-like pixels: smooth gradients, a few hard edges and sensor noise, the same for the same
// seed.
std::vector<unsigned char> photo_pixels(int width, int height, unsigned seed);

// A landscape drawn from `seed`: sky, horizon, sun, buildings, ground texture, sensor noise, and
// a figure in front whose centre lies at `figure_at` of the width. Different seeds give
// different pictures; the same seed with the figure elsewhere gives the same scene a moment
// later.
std::vector<unsigned char> scene_pixels(int width, int height, unsigned seed,
                                        double figure_at = 0.3);

// A small RGB PNG without metadata, written with libpng.
void write_png(const std::filesystem::path& path, int width, int height);

struct ExifTags {
  std::optional<std::string> date_time_original;  // "2021:07:04 10:00:00"

  struct Gps {
    double latitude;
    double longitude;
    std::optional<double> altitude;
  };

  std::optional<Gps> gps;
  std::optional<std::string> use_panorama_viewer;  // "Xmp.GPano.UsePanoramaViewer"
};

using OtherTags = std::vector<std::pair<std::string, std::string>>;

// Writes EXIF and XMP tags into an existing image with gexiv2, then any others by their keys.
void tag_image(const std::filesystem::path& path, const ExifTags& tags,
               const OtherTags& other = {});

using ListTags = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Writes tags of several values into an existing image with gexiv2, as editors write them: XMP
// bags and sequences ("Xmp.dc.subject", darktable's "Xmp.darktable.colorlabels", whose namespace
// is registered first) and repeated IPTC datasets ("Iptc.Application2.Keywords"); then any
// single values by their keys.
void tag_image_lists(const std::filesystem::path& path, const ListTags& lists,
                     const OtherTags& other = {});

// Removes one tag from an existing image with gexiv2.
void untag_image(const std::filesystem::path& path, const char* key);

// Embeds a JPEG file as the EXIF thumbnail of an existing image, with gexiv2.
void embed_thumbnail(const std::filesystem::path& path, const std::filesystem::path& jpeg);

// What gexiv2 reads of a file when it opens it by its path: the tags the catalogue takes.
struct DiskTags {
  std::optional<std::string> date_time_original;
  std::optional<std::pair<double, double>> position;
  int width = 0;
  int height = 0;

  friend bool operator==(const DiskTags&, const DiskTags&) = default;
};

// None when gexiv2 cannot open the file.
std::optional<DiskTags> read_tags_from_disk(const std::filesystem::path& path);

// What gexiv2 decodes of bytes it reads from memory: the keys of their EXIF tags, in its order,
// and how many previews it lists. None when it cannot open them.
struct MemoryExif {
  std::vector<std::string> keys;
  std::size_t previews = 0;
};

std::optional<MemoryExif> read_exif_from_memory(std::string_view bytes);

// Hostile pictures: small files whose headers promise far more than they hold.

// A progressive JPEG of a few pixels whose frame header states width x height: libjpeg would
// make coefficient buffers for the whole stated frame.
std::string progressive_jpeg_claiming(int width, int height);

// An 8-bit gray PNG header stating width x height, with one chunk of compressed zero rows that
// ends long before the picture.
std::string gray_png_claiming(std::uint32_t width, std::uint32_t height);

// A small RGB PNG carrying `chunks` compressed text chunks that each inflate to `inflated` bytes.
std::string png_with_text(int width, int height, int chunks, std::size_t inflated);

// One PNG chunk, with its length and checksum.
std::string png_chunk(std::string_view type, std::string_view data);

}  // namespace plimo::test
