#include "media/pictures/image.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "media/pictures/codec_module.hpp"
#include "media/sniffer.hpp"
#include "media/tags/exiv2.hpp"
#include "model/file.hpp"
#include "platform/handle.hpp"
#include "platform/lazy.hpp"

namespace plimo::pictures {
namespace {

constexpr const char* kModuleName = "plimo_media.so";

// Where the codec module may lie, first match wins. The module is found relative to the running
// program, never through the library search path: beside the program, which is where the build
// tree puts it (and links it beside the tests), then in ../lib/plimo, where an installation puts
// it next to ../bin.
std::vector<std::string> module_candidates() {
  std::vector<std::string> candidates;
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return candidates;
  const std::string program(buffer, static_cast<std::size_t>(length));
  const std::string directory = program.substr(0, program.rfind('/'));
  candidates.push_back(directory + "/" + kModuleName);
  candidates.push_back(directory + "/../lib/plimo/" + kModuleName);
  return candidates;
}

struct LoadedModule {
  const codec::Api* api = nullptr;
  std::string failure;
};

LoadedModule load_module() {
  LoadedModule loaded;
  const std::vector<std::string> candidates = module_candidates();
  for (const std::string& candidate : candidates) {
    if (::access(candidate.c_str(), F_OK) != 0) continue;
    void* library = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* reason = ::dlerror();
      loaded.failure = reason != nullptr ? reason : "cannot load " + candidate;
      return loaded;
    }
    using Entry = const codec::Api* (*)();
    const auto entry = reinterpret_cast<Entry>(::dlsym(library, "plimo_media_api"));
    const codec::Api* api = entry != nullptr ? entry() : nullptr;
    if (api == nullptr || api->abi_version != codec::kAbiVersion) {
      loaded.failure = candidate + " is not the codec module of this program";
      return loaded;
    }
    loaded.api = api;
    return loaded;
  }
  loaded.failure = "the codec module is not installed (looked for";
  for (const std::string& candidate : candidates) loaded.failure += " " + candidate;
  loaded.failure += ")";
  return loaded;
}

constinit const Lazy<LoadedModule> MODULE(load_module);

// Room for the bytes of the files a thread reads, kept from one file to the next: a batch reads
// thousands of files of a few megabytes one after another, and new room for each was zero-filled
// before the file was read over it. Room larger than kKeptRoom (a panorama, a huge TIFF) goes
// back when its file is done, so a thread holds little between files.
class ReadRoom {
 public:
  static constexpr std::size_t kKeptRoom = std::size_t{64} << 20;

  // Room for at least `size` bytes, the first `kept` of which keep their value. Not zeroed.
  std::uint8_t* reserve(std::size_t size, std::size_t kept) {
    if (size > capacity_) {
      auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(size);
      std::copy_n(data_.get(), std::min(kept, capacity_), grown.get());
      data_ = std::move(grown);
      capacity_ = size;
    }
    return data_.get();
  }

  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }

  // Gives the room back when it is larger than what a thread keeps.
  void trim() noexcept {
    if (capacity_ <= kKeptRoom) return;
    data_.reset();
    capacity_ = 0;
  }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t capacity_ = 0;
};

// The calling thread's room, and whether a read on this thread holds it.
thread_local ReadRoom t_room;
thread_local bool t_room_taken = false;

// The bytes of a whole file, in the calling thread's room while it lives (in room of its own for
// a read that starts while another on the same thread holds it).
class FileBytes {
 public:
  FileBytes() : room_(t_room_taken ? &own_ : &t_room) {
    if (room_ == &t_room) t_room_taken = true;
  }

  ~FileBytes() { release(); }

  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }

  // Reads the whole file, in one read for a file that keeps its size (and one more to see its
  // end).
  Status read(const std::filesystem::path& path);

  // The bytes are no longer needed; the room is kept for the thread's next file.
  void release() noexcept {
    size_ = 0;
    data_ = nullptr;
    if (room_ == nullptr) return;
    room_->trim();
    if (room_ == &t_room) t_room_taken = false;
    room_ = nullptr;
  }

 private:
  ReadRoom own_;
  ReadRoom* room_;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

Status FileBytes::read(const std::filesystem::path& path) {
  // Without O_NONBLOCK a FIFO put in a photo's place would block the open until a writer came.
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  const auto failed = [&path] {
    return fail(Error::io(std::error_code(errno, std::generic_category()), path.native()));
  };
  if (file.get() < 0) return failed();

  struct stat status {};

  if (::fstat(file.get(), &status) != 0) return failed();
  if (S_ISDIR(status.st_mode)) {
    return fail(Error::io(std::make_error_code(std::errc::is_a_directory), path.native()));
  }
  if (!S_ISREG(status.st_mode)) {
    return fail(Error::io(std::make_error_code(std::errc::invalid_argument), path.native()));
  }
  // No picture that fits the decoders' ceiling comes in a larger file.
  if (static_cast<std::uint64_t>(status.st_size) > kDecodeCeiling) {
    return fail(Error::with_text(
        ErrorKind::Image, fmt::format("the file of {} MiB is larger than the limit of {} MiB",
                                      status.st_size >> 20, kDecodeCeiling >> 20)));
  }
  std::size_t room = status.st_size > 0 ? static_cast<std::size_t>(status.st_size) + 1 : 65536;
  std::uint8_t* data = room_->reserve(room, 0);
  std::size_t size = 0;
  while (true) {
    const ssize_t count = ::read(file.get(), data + size, room - size);
    if (count < 0) {
      if (errno == EINTR) continue;
      return failed();
    }
    if (count == 0) break;
    size += static_cast<std::size_t>(count);
    if (size > kDecodeCeiling) {
      return fail(Error::with_text(ErrorKind::Image, "the file grew past the size limit"));
    }
    if (size == room) {
      room *= 2;
      data = room_->reserve(room, size);
    }
  }
  data_ = data;
  size_ = size;
  return {};
}

// Raw photos are not demosaiced: their picture is the largest preview they embed.
bool is_raw(std::string_view mime) {
  constexpr std::string_view kRaw[] = {
      "image/x-canon-cr2",     "image/x-canon-cr3",   "image/x-canon-crw",   "image/x-fuji-raf",
      "image/x-panasonic-rw2", "image/x-olympus-orf", "image/x-minolta-mrw", "image/x-sigma-x3f"};
  return std::find(std::begin(kRaw), std::end(kRaw), mime) != std::end(kRaw);
}

Result<codec::Decoded> decode_bytes(std::span<const std::uint8_t> bytes, const Kind& kind,
                                    std::uint32_t box) {
  const ErrorKind failure_kind = kind.mime == "image/jxl"    ? ErrorKind::ReadJxl
                                 : kind.mime == "image/avif" ? ErrorKind::Avif
                                                             : ErrorKind::Image;
  auto module = codec_module(failure_kind);
  if (!module) return fail(std::move(module.error()));
  auto decoded = (*module)->decode(codec::DecodeRequest{bytes, kind.mime, box});
  if (!decoded) return fail(from_codec(decoded.error()));
  return std::move(*decoded);
}

// The largest embedded preview of a raw photo, decoded.
Result<codec::Decoded> decode_preview(const std::filesystem::path& path, std::uint32_t box) {
  auto preview = tags::read_largest_preview(path);
  if (!preview) return fail(std::move(preview.error()));
  if (!*preview) {
    return fail(Error::with_text(ErrorKind::Image, "the raw photo embeds no preview picture"));
  }
  const std::optional<Kind> kind = sniff(std::as_bytes(std::span(**preview)));
  if (!kind || kind->category != Category::Image || is_raw(kind->mime)) {
    return fail(Error::with_text(ErrorKind::Image, "the preview picture is of no known format"));
  }
  return decode_bytes(**preview, *kind, box);
}

// Reads and sniffs a file, then decodes it in the module.
Result<codec::Decoded> decode_file(const std::filesystem::path& path, std::uint32_t box) {
  FileBytes bytes;
  if (auto read = bytes.read(path); !read) return fail(std::move(read.error()));
  const std::optional<Kind> kind = sniff(std::as_bytes(bytes.bytes()));
  if (!kind) return fail(Error(ErrorKind::NoThumbnail));
  // The file's bytes count against its memory budget while it is decoded; a preview is read
  // anew, so they go first.
  const auto release = [&bytes] { bytes.release(); };
  if (is_raw(kind->mime)) {
    release();
    return decode_preview(path, box);
  }
  auto decoded = decode_bytes(bytes.bytes(), *kind, box);
  // TIFF-based raw photos (NEF, ARW, DNG, PEF...) are TIFF files whose raw data libtiff
  // cannot turn into a picture; their preview can.
  if (!decoded && kind->mime == "image/tiff") {
    release();
    if (auto preview = decode_preview(path, box)) return preview;
  }
  return decoded;
}

}  // namespace

Result<const codec::Api*> codec_module(ErrorKind kind) {
  const LoadedModule& loaded = MODULE.get();
  if (loaded.api == nullptr) return fail(Error::with_text(kind, loaded.failure));
  return loaded.api;
}

Error from_codec(const codec::Failure& failure) {
  if (!carries_cause(failure.kind)) return Error(failure.kind);
  return Error::with_text(failure.kind, failure.cause);
}

Result<Image> load_image(const std::filesystem::path& path) {
  auto decoded = decode_file(path, 0);
  if (!decoded) return fail(std::move(decoded.error()));
  return std::move(decoded->image);
}

Result<ThumbnailSource> load_image_for_thumbnail(const std::filesystem::path& path,
                                                 std::uint32_t box) {
  auto decoded = decode_file(path, box);
  if (!decoded) return fail(std::move(decoded.error()));
  return ThumbnailSource{std::move(decoded->image), decoded->full_size, decoded->partial};
}

Result<RgbImage> resize_image_to(const Image& image, ImageSize destination) {
  auto module = codec_module(ErrorKind::ConvertImageBuffer);
  if (!module) return fail(std::move(module.error()));
  auto resized = (*module)->resize(image, destination, codec::Resampler::Swscale);
  if (!resized) return fail(from_codec(resized.error()));
  return std::move(*resized);
}

Result<RgbImage> resize_image(const Image& image, std::uint32_t width, std::uint32_t height) {
  return resize_image_to(image, resized_size({image.width, image.height}, {width, height}));
}

Result<RgbImage> to_rgb(const Image& image) {
  // The module converts without resampling when the sizes match.
  return resize_image_to(image, {image.width, image.height});
}

Result<std::vector<std::uint8_t>> encode_avif(const std::vector<std::uint8_t>& pixels,
                                              ImageSize size, int quality, int speed) {
  const std::size_t count = std::size_t{size.width} * size.height;
  int channels = 0;
  if (count != 0 && pixels.size() == count * 3) channels = 3;
  if (count != 0 && pixels.size() == count * 4) channels = 4;
  if (channels == 0) {
    return fail(Error::with_text(ErrorKind::Avif, "the pixel buffer does not match the size"));
  }
  auto module = codec_module(ErrorKind::Avif);
  if (!module) return fail(std::move(module.error()));
  auto encoded = (*module)->encode_avif(pixels, size, channels, quality, speed);
  if (!encoded) return fail(from_codec(encoded.error()));
  return std::move(*encoded);
}

}  // namespace plimo::pictures

// The catalogue's files load their pictures through this room.
namespace plimo {

Result<std::optional<pictures::Image>> File::image() const {
  if (typ == Type::Video || typ == Type::Gpx) return std::optional<pictures::Image>();
  auto loaded = pictures::load_image(filename);
  if (!loaded) return fail(std::move(loaded.error()));
  return std::optional<pictures::Image>(std::move(*loaded));
}

Result<pictures::Image> File::thumbnail_image() const {
  const std::optional<Utf8Path> path = thumbnail();
  if (!path) return fail(Error(ErrorKind::NoThumbnail));
  return pictures::load_image(*path);
}

}  // namespace plimo
