#include "tui/picture.hpp"

#include <avif/avif.h>
#include <dlfcn.h>

#include <memory>
#include <new>

namespace plimo::cli::tui {
namespace {

// Until the library's image loading is linked into the program, the browser decodes the one
// format the thumbnails are written in. libavif is opened at the first picture, so runs that
// show none never load it and its codecs.
struct Avif {
  decltype(&avifDecoderCreate) decoder_create;
  decltype(&avifDecoderDestroy) decoder_destroy;
  decltype(&avifDecoderReadFile) decoder_read_file;
  decltype(&avifImageCreateEmpty) image_create_empty;
  decltype(&avifImageDestroy) image_destroy;
  decltype(&avifRGBImageSetDefaults) rgb_set_defaults;
  decltype(&avifRGBImageAllocatePixels) rgb_allocate_pixels;
  decltype(&avifRGBImageFreePixels) rgb_free_pixels;
  decltype(&avifImageYUVToRGB) yuv_to_rgb;
  decltype(&avifResultToString) result_to_string;
};

template <class T>
bool bind(void* library, const char* name, T& slot) {
  slot = reinterpret_cast<T>(dlsym(library, name));
  return slot != nullptr;
}

tl::expected<Avif, std::string> load_avif() {
  void* library = dlopen("libavif.so.15", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) library = dlopen("libavif.so", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    return tl::unexpected(std::string(reason != nullptr ? reason : "Cannot load libavif"));
  }
  Avif api{};
  const bool complete = bind(library, "avifDecoderCreate", api.decoder_create) &&
                        bind(library, "avifDecoderDestroy", api.decoder_destroy) &&
                        bind(library, "avifDecoderReadFile", api.decoder_read_file) &&
                        bind(library, "avifImageCreateEmpty", api.image_create_empty) &&
                        bind(library, "avifImageDestroy", api.image_destroy) &&
                        bind(library, "avifRGBImageSetDefaults", api.rgb_set_defaults) &&
                        bind(library, "avifRGBImageAllocatePixels", api.rgb_allocate_pixels) &&
                        bind(library, "avifRGBImageFreePixels", api.rgb_free_pixels) &&
                        bind(library, "avifImageYUVToRGB", api.yuv_to_rgb) &&
                        bind(library, "avifResultToString", api.result_to_string);
  if (!complete) return tl::unexpected(std::string("libavif lacks an entry point"));
  return api;
}

const tl::expected<Avif, std::string>& avif() {
  static const auto loaded = load_avif();
  return loaded;
}

// Previews never need more than this; a larger picture is refused before its pixels are made.
constexpr std::uint64_t kMaxPixels = 64ULL * 1024 * 1024;

PictureResult decode_avif(const Utf8Path& path) try {
  const auto& loaded = avif();
  if (!loaded) return tl::unexpected(loaded.error());
  const Avif& api = *loaded;
  std::unique_ptr<avifDecoder, decltype(api.decoder_destroy)> decoder(api.decoder_create(),
                                                                      api.decoder_destroy);
  std::unique_ptr<avifImage, decltype(api.image_destroy)> image(api.image_create_empty(),
                                                                api.image_destroy);
  if (!decoder || !image) return tl::unexpected(std::string("Out of memory"));
  decoder->imageSizeLimit = static_cast<std::uint32_t>(kMaxPixels);
  if (const avifResult read = api.decoder_read_file(decoder.get(), image.get(), path.c_str());
      read != AVIF_RESULT_OK) {
    return tl::unexpected(std::string(api.result_to_string(read)));
  }
  avifRGBImage rgb{};
  api.rgb_set_defaults(&rgb, image.get());
  rgb.format = AVIF_RGB_FORMAT_RGBA;
  rgb.depth = 8;
  api.rgb_allocate_pixels(&rgb);
  const auto free_pixels = [&api](avifRGBImage* pixels) { api.rgb_free_pixels(pixels); };
  std::unique_ptr<avifRGBImage, decltype(free_pixels)> owned(&rgb, free_pixels);
  if (rgb.pixels == nullptr) return tl::unexpected(std::string("Out of memory"));
  if (const avifResult converted = api.yuv_to_rgb(image.get(), &rgb); converted != AVIF_RESULT_OK) {
    return tl::unexpected(std::string(api.result_to_string(converted)));
  }
  Picture picture{rgb.width, rgb.height, {}};
  const std::size_t row = static_cast<std::size_t>(rgb.width) * 4;
  picture.rgba.resize(row * rgb.height);
  for (std::uint32_t y = 0; y < rgb.height; ++y) {
    const std::uint8_t* from = rgb.pixels + static_cast<std::size_t>(y) * rgb.rowBytes;
    std::copy(from, from + row, picture.rgba.begin() + static_cast<std::ptrdiff_t>(y * row));
  }
  return picture;

} catch (const std::bad_alloc&) {
  return tl::unexpected(std::string("Out of memory"));
}

bool is_avif_name(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string extension(path.substr(dot + 1));
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return extension == "avif";
}

}  // namespace

PictureLoader default_picture_loader() {
  return [](const Utf8Path& path, std::optional<PixelSize>) -> PictureResult {
    // The terminal image printer scales what it is given, so a picture needs no resizing here.
    if (!is_avif_name(path.native())) {
      return tl::unexpected(std::string("Only AVIF pictures can be decoded in this build"));
    }
    return decode_avif(path);
  };
}

PictureLoader remembering(PictureLoader loader) {
  struct Last {
    Utf8Path path;
    std::optional<PixelSize> fit;
    std::optional<PictureResult> result;
  };

  auto last = std::make_shared<Last>();
  return [loader = std::move(loader), last](const Utf8Path& path,
                                            std::optional<PixelSize> fit) -> PictureResult {
    if (last->result && last->path == path && last->fit == fit && last->result->has_value()) {
      return *last->result;
    }
    PictureResult result = loader(path, fit);
    last->path = path;
    last->fit = fit;
    last->result = result;
    return result;
  };
}

}  // namespace plimo::cli::tui
