#include "media/sniffer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/bytes.hpp"
#include "platform/handle.hpp"

namespace plimo {
namespace {

// `bytes` found at `offset`. An empty magic always matches.
struct Magic {
  std::size_t offset = 0;
  std::string_view bytes;

  [[nodiscard]] bool found_in(Bytes head) const noexcept {
    return head.size() >= offset + bytes.size() && head.substr(offset, bytes.size()) == bytes;
  }
};

// A fixed signature: one or two pieces of magic, both required.
struct Signature {
  Magic first;
  Magic second;
  Kind kind;
};

using namespace std::string_view_literals;

// Known formats, by category.
namespace kinds {
constexpr Kind kJpeg{Category::Image, "image/jpeg", "jpg"};
constexpr Kind kJpeg2000{Category::Image, "image/jp2", "jp2"};
constexpr Kind kPng{Category::Image, "image/png", "png"};
constexpr Kind kGif{Category::Image, "image/gif", "gif"};
constexpr Kind kWebp{Category::Image, "image/webp", "webp"};
constexpr Kind kCr2{Category::Image, "image/x-canon-cr2", "cr2"};
constexpr Kind kCr3{Category::Image, "image/x-canon-cr3", "cr3"};
constexpr Kind kCrw{Category::Image, "image/x-canon-crw", "crw"};
constexpr Kind kRaf{Category::Image, "image/x-fuji-raf", "raf"};
constexpr Kind kRw2{Category::Image, "image/x-panasonic-rw2", "rw2"};
constexpr Kind kOrf{Category::Image, "image/x-olympus-orf", "orf"};
constexpr Kind kMrw{Category::Image, "image/x-minolta-mrw", "mrw"};
constexpr Kind kX3f{Category::Image, "image/x-sigma-x3f", "x3f"};
constexpr Kind kTiff{Category::Image, "image/tiff", "tif"};
constexpr Kind kBmp{Category::Image, "image/bmp", "bmp"};
constexpr Kind kJpegXr{Category::Image, "image/vnd.ms-photo", "jxr"};
constexpr Kind kPhotoshop{Category::Image, "image/vnd.adobe.photoshop", "psd"};
constexpr Kind kIcon{Category::Image, "image/vnd.microsoft.icon", "ico"};
constexpr Kind kHeif{Category::Image, "image/heif", "heif"};
constexpr Kind kHeic{Category::Image, "image/heic", "heic"};
constexpr Kind kHeicSequence{Category::Image, "image/heic-sequence", "heics"};
constexpr Kind kAvif{Category::Image, "image/avif", "avif"};
constexpr Kind kJpegXl{Category::Image, "image/jxl", "jxl"};
constexpr Kind kOpenRaster{Category::Image, "image/openraster", "ora"};

constexpr Kind kMp4{Category::Video, "video/mp4", "mp4"};
constexpr Kind kM4v{Category::Video, "video/x-m4v", "m4v"};
constexpr Kind kThreeGpp{Category::Video, "video/3gpp", "3gp"};
constexpr Kind kThreeGpp2{Category::Video, "video/3gpp2", "3g2"};
constexpr Kind kMatroska{Category::Video, "video/x-matroska", "mkv"};
constexpr Kind kWebm{Category::Video, "video/webm", "webm"};
constexpr Kind kQuickTime{Category::Video, "video/quicktime", "mov"};
constexpr Kind kAvi{Category::Video, "video/x-msvideo", "avi"};
constexpr Kind kWmv{Category::Video, "video/x-ms-wmv", "wmv"};
constexpr Kind kMpeg{Category::Video, "video/mpeg", "mpg"};
constexpr Kind kMpegTs{Category::Video, "video/mp2t", "ts"};
constexpr Kind kM2ts{Category::Video, "video/mp2t", "m2ts"};
constexpr Kind kFlv{Category::Video, "video/x-flv", "flv"};
constexpr Kind kOggVideo{Category::Video, "video/ogg", "ogv"};

constexpr Kind kMp3{Category::Audio, "audio/mpeg", "mp3"};
constexpr Kind kAac{Category::Audio, "audio/aac", "aac"};
constexpr Kind kM4a{Category::Audio, "audio/mp4", "m4a"};
constexpr Kind kOgg{Category::Audio, "audio/ogg", "ogg"};
constexpr Kind kOpus{Category::Audio, "audio/opus", "opus"};
constexpr Kind kFlac{Category::Audio, "audio/x-flac", "flac"};
constexpr Kind kWav{Category::Audio, "audio/x-wav", "wav"};
constexpr Kind kAiff{Category::Audio, "audio/x-aiff", "aiff"};
constexpr Kind kMidi{Category::Audio, "audio/midi", "mid"};
constexpr Kind kAmr{Category::Audio, "audio/amr", "amr"};

constexpr Kind kZip{Category::Archive, "application/zip", "zip"};
constexpr Kind kGzip{Category::Archive, "application/gzip", "gz"};
constexpr Kind kBzip2{Category::Archive, "application/x-bzip2", "bz2"};
constexpr Kind kXz{Category::Archive, "application/x-xz", "xz"};
constexpr Kind kZstd{Category::Archive, "application/zstd", "zst"};
constexpr Kind kSevenZip{Category::Archive, "application/x-7z-compressed", "7z"};
constexpr Kind kRar{Category::Archive, "application/vnd.rar", "rar"};
constexpr Kind kTar{Category::Archive, "application/x-tar", "tar"};
constexpr Kind kDeb{Category::Archive, "application/vnd.debian.binary-package", "deb"};
constexpr Kind kRpm{Category::Archive, "application/x-rpm", "rpm"};

constexpr Kind kEpub{Category::Book, "application/epub+zip", "epub"};
constexpr Kind kMobi{Category::Book, "application/x-mobipocket-ebook", "mobi"};

constexpr Kind kPdf{Category::Document, "application/pdf", "pdf"};
constexpr Kind kRtf{Category::Document, "application/rtf", "rtf"};
constexpr Kind kPostScript{Category::Document, "application/postscript", "ps"};
constexpr Kind kOdt{Category::Document, "application/vnd.oasis.opendocument.text", "odt"};
constexpr Kind kOds{Category::Document, "application/vnd.oasis.opendocument.spreadsheet", "ods"};
constexpr Kind kOdp{Category::Document, "application/vnd.oasis.opendocument.presentation", "odp"};

constexpr Kind kWoff{Category::Font, "font/woff", "woff"};
constexpr Kind kWoff2{Category::Font, "font/woff2", "woff2"};
constexpr Kind kTtf{Category::Font, "font/ttf", "ttf"};
constexpr Kind kOtf{Category::Font, "font/otf", "otf"};
constexpr Kind kTtc{Category::Font, "font/collection", "ttc"};

constexpr Kind kElf{Category::Application, "application/x-executable", "elf"};
constexpr Kind kExe{Category::Application, "application/vnd.microsoft.portable-executable", "exe"};
constexpr Kind kMachO{Category::Application, "application/x-mach-binary", "macho"};
constexpr Kind kWasm{Category::Application, "application/wasm", "wasm"};
constexpr Kind kSqlite{Category::Application, "application/vnd.sqlite3", "sqlite"};

constexpr Kind kXml{Category::Text, "text/xml", "xml"};
constexpr Kind kHtml{Category::Text, "text/html", "html"};
constexpr Kind kShellScript{Category::Text, "text/x-shellscript", "sh"};
}  // namespace kinds

// Signatures are tried in order, so a more specific one comes before a more general one that
// shares its first bytes (Canon CR2 is a TIFF file with "CR" at offset 8; an Ogg stream names
// its codec at offset 28).
constexpr std::array kSignatures{
    Signature{{0, "\xFF\xD8\xFF"sv}, {}, kinds::kJpeg},
    Signature{{0, "\x00\x00\x00\x0CjP  \r\n\x87\n"sv}, {}, kinds::kJpeg2000},
    Signature{{0, "\x89PNG\r\n\x1A\n"sv}, {}, kinds::kPng},
    Signature{{0, "GIF87a"sv}, {}, kinds::kGif},
    Signature{{0, "GIF89a"sv}, {}, kinds::kGif},
    Signature{{0, "RIFF"sv}, {8, "WEBP"sv}, kinds::kWebp},
    Signature{{0, "II*\x00"sv}, {8, "CR\x02"sv}, kinds::kCr2},
    // Raw photos whose containers are not plain TIFF (TIFF-based ones such as NEF, ARW, DNG and
    // PEF are TIFF files to the sniffer).
    Signature{{0, "FUJIFILMCCD-RAW "sv}, {}, kinds::kRaf},
    Signature{{0, "IIU\x00"sv}, {}, kinds::kRw2},
    Signature{{0, "IIRO"sv}, {}, kinds::kOrf},
    Signature{{0, "IIRS"sv}, {}, kinds::kOrf},
    Signature{{0, "MMOR"sv}, {}, kinds::kOrf},
    Signature{{0, "II\x1A\x00\x00\x00HEAPCCDR"sv}, {}, kinds::kCrw},
    Signature{{0, "\x00MRM"sv}, {}, kinds::kMrw},
    Signature{{0, "FOVb"sv}, {}, kinds::kX3f},
    Signature{{0, "II*\x00"sv}, {}, kinds::kTiff},
    Signature{{0, "MM\x00*"sv}, {}, kinds::kTiff},
    Signature{{0, "II+\x00"sv}, {}, kinds::kTiff},  // BigTIFF
    Signature{{0, "MM\x00+"sv}, {}, kinds::kTiff},
    Signature{{0, "II\xBC\x01"sv}, {}, kinds::kJpegXr},
    Signature{{0, "8BPS"sv}, {}, kinds::kPhotoshop},
    Signature{{0, "\xFF\x0A"sv}, {}, kinds::kJpegXl},
    Signature{{0, "\x00\x00\x00\x0CJXL \r\n\x87\n"sv}, {}, kinds::kJpegXl},

    Signature{{0, "RIFF"sv}, {8, "AVI "sv}, kinds::kAvi},
    Signature{
        {0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C"sv}, {}, kinds::kWmv},
    Signature{{0, "\x00\x00\x01\xBA"sv}, {}, kinds::kMpeg},
    Signature{{0, "\x00\x00\x01\xB3"sv}, {}, kinds::kMpeg},
    Signature{{0, "FLV\x01"sv}, {}, kinds::kFlv},
    // QuickTime files written before the "ftyp" box existed start with one of these atoms.
    Signature{{4, "moov"sv}, {}, kinds::kQuickTime},
    Signature{{4, "mdat"sv}, {}, kinds::kQuickTime},
    Signature{{4, "wide"sv}, {}, kinds::kQuickTime},
    Signature{{4, "pnot"sv}, {}, kinds::kQuickTime},
    Signature{{4, "free"sv}, {}, kinds::kQuickTime},
    Signature{{4, "skip"sv}, {}, kinds::kQuickTime},
    Signature{{0, "OggS"sv}, {28, "\x80theora"sv}, kinds::kOggVideo},
    Signature{{0, "OggS"sv}, {28, "OpusHead"sv}, kinds::kOpus},
    Signature{{0, "OggS"sv}, {}, kinds::kOgg},

    Signature{{0, "ID3"sv}, {}, kinds::kMp3},
    Signature{{0, "fLaC"sv}, {}, kinds::kFlac},
    Signature{{0, "RIFF"sv}, {8, "WAVE"sv}, kinds::kWav},
    Signature{{0, "FORM"sv}, {8, "AIFF"sv}, kinds::kAiff},
    Signature{{0, "FORM"sv}, {8, "AIFC"sv}, kinds::kAiff},
    Signature{{0, "MThd"sv}, {}, kinds::kMidi},
    Signature{{0, "#!AMR"sv}, {}, kinds::kAmr},

    Signature{{0, "\x1F\x8B\x08"sv}, {}, kinds::kGzip},
    Signature{{0, "BZh"sv}, {}, kinds::kBzip2},
    Signature{{0,
               "\xFD"
               "7zXZ\x00"sv},
              {},
              kinds::kXz},
    Signature{{0, "\x28\xB5\x2F\xFD"sv}, {}, kinds::kZstd},
    Signature{{0, "7z\xBC\xAF\x27\x1C"sv}, {}, kinds::kSevenZip},
    Signature{{0, "Rar!\x1A\x07"sv}, {}, kinds::kRar},
    Signature{{257, "ustar"sv}, {}, kinds::kTar},
    Signature{{0, "!<arch>\ndebian"sv}, {}, kinds::kDeb},
    Signature{{0, "\xED\xAB\xEE\xDB"sv}, {}, kinds::kRpm},

    Signature{{60, "BOOKMOBI"sv}, {}, kinds::kMobi},
    Signature{{0, "%PDF-"sv}, {}, kinds::kPdf},
    Signature{{0, R"({\rtf)"sv}, {}, kinds::kRtf},
    Signature{{0, "%!PS"sv}, {}, kinds::kPostScript},

    Signature{{0, "wOFF"sv}, {}, kinds::kWoff},
    Signature{{0, "wOF2"sv}, {}, kinds::kWoff2},
    Signature{{0, "\x00\x01\x00\x00\x00"sv}, {}, kinds::kTtf},
    Signature{{0, "OTTO"sv}, {}, kinds::kOtf},
    Signature{{0, "ttcf"sv}, {}, kinds::kTtc},

    Signature{{0,
               "\x7F"
               "ELF"sv},
              {},
              kinds::kElf},
    Signature{{0, "\xCF\xFA\xED\xFE"sv}, {}, kinds::kMachO},
    Signature{{0, "\xFE\xED\xFA\xCF"sv}, {}, kinds::kMachO},
    Signature{{0,
               "\x00"
               "asm"sv},
              {},
              kinds::kWasm},
    Signature{{0, "SQLite format 3\x00"sv}, {}, kinds::kSqlite},
    Signature{{0, "MZ"sv}, {}, kinds::kExe},
};

std::optional<Kind> match_signatures(Bytes head) noexcept {
  for (const Signature& signature : kSignatures) {
    if (signature.first.found_in(head) && signature.second.found_in(head)) return signature.kind;
  }
  return std::nullopt;
}

// ISO base media files (MP4, QuickTime, HEIF, AVIF...) start with an "ftyp" box: its size,
// "ftyp", the major brand, a minor version, then compatible brands up to the end of the box.
struct Brand {
  std::string_view code;
  Kind kind;
};

constexpr std::array kBrands{
    Brand{"crx ", kinds::kCr3},          Brand{"avif", kinds::kAvif},
    Brand{"avis", kinds::kAvif},         Brand{"heic", kinds::kHeic},
    Brand{"heix", kinds::kHeic},         Brand{"heim", kinds::kHeic},
    Brand{"heis", kinds::kHeic},         Brand{"hevc", kinds::kHeicSequence},
    Brand{"hevx", kinds::kHeicSequence}, Brand{"hevm", kinds::kHeicSequence},
    Brand{"hevs", kinds::kHeicSequence}, Brand{"mif1", kinds::kHeif},
    Brand{"msf1", kinds::kHeif},         Brand{"qt  ", kinds::kQuickTime},
    Brand{"M4V ", kinds::kM4v},          Brand{"M4VH", kinds::kM4v},
    Brand{"M4VP", kinds::kM4v},          Brand{"M4A ", kinds::kM4a},
    Brand{"M4B ", kinds::kM4a},          Brand{"M4P ", kinds::kM4a},
    Brand{"3gp4", kinds::kThreeGpp},     Brand{"3gp5", kinds::kThreeGpp},
    Brand{"3gp6", kinds::kThreeGpp},     Brand{"3gs7", kinds::kThreeGpp},
    Brand{"3ge6", kinds::kThreeGpp},     Brand{"3ge7", kinds::kThreeGpp},
    Brand{"3gg6", kinds::kThreeGpp},     Brand{"3g2a", kinds::kThreeGpp2},
    Brand{"3g2b", kinds::kThreeGpp2},    Brand{"3g2c", kinds::kThreeGpp2},
    Brand{"isom", kinds::kMp4},          Brand{"iso2", kinds::kMp4},
    Brand{"iso3", kinds::kMp4},          Brand{"iso4", kinds::kMp4},
    Brand{"iso5", kinds::kMp4},          Brand{"iso6", kinds::kMp4},
    Brand{"mp41", kinds::kMp4},          Brand{"mp42", kinds::kMp4},
    Brand{"avc1", kinds::kMp4},          Brand{"dash", kinds::kMp4},
    Brand{"mmp4", kinds::kMp4},          Brand{"MSNV", kinds::kMp4},
    Brand{"NDAS", kinds::kMp4},          Brand{"NDSC", kinds::kMp4},
    Brand{"NDSH", kinds::kMp4},          Brand{"NDSM", kinds::kMp4},
    Brand{"NDSP", kinds::kMp4},          Brand{"NDSS", kinds::kMp4},
    Brand{"NDXC", kinds::kMp4},          Brand{"NDXH", kinds::kMp4},
    Brand{"NDXM", kinds::kMp4},          Brand{"NDXP", kinds::kMp4},
    Brand{"NDXS", kinds::kMp4},          Brand{"F4V ", kinds::kMp4},
    Brand{"F4P ", kinds::kMp4},
};

std::optional<Kind> kind_of_brand(Bytes code) noexcept {
  for (const Brand& brand : kBrands) {
    if (brand.code == code) return brand.kind;
  }
  return std::nullopt;
}

std::optional<Kind> match_ftyp(Bytes head) noexcept {
  if (head.size() < 12 || head.substr(4, 4) != "ftyp") return std::nullopt;
  // A box size of zero means "up to the end of the file".
  const std::uint64_t box_size = big_endian(head, 0, 4);
  const std::size_t box_end =
      box_size == 0 ? head.size() : std::min<std::size_t>(box_size, head.size());
  // The major brand, then the compatible brands, in order. The first known brand decides,
  // except the generic image-file brands: they say only "HEIF structure", and a later AVIF or
  // HEIC brand tells which images the file holds.
  std::optional<Kind> generic;
  for (std::size_t offset = 8; offset + 4 <= std::max<std::size_t>(box_end, 12); offset += 4) {
    if (offset == 12) continue;  // the minor version
    const std::optional<Kind> kind = kind_of_brand(head.substr(offset, 4));
    if (!kind.has_value()) continue;
    if (*kind == kinds::kHeif) {
      generic = kind;
    } else if (!generic.has_value() || kind->category == Category::Image) {
      return kind;
    }
  }
  return generic;
}

// An EBML variable-length integer at `offset`: its length and value (the length marker kept for
// element identifiers, dropped for sizes). None when truncated or malformed.
struct VarInt {
  std::size_t length;
  std::uint64_t value;
  bool unknown;  // a size whose value bits are all ones
};

std::optional<VarInt> read_varint(Bytes head, std::size_t offset, bool keep_marker) noexcept {
  if (offset >= head.size()) return std::nullopt;
  const unsigned first = byte_at(head, offset);
  std::size_t length = 1;
  while (length <= 8 && (first & (0x80U >> (length - 1))) == 0) ++length;
  if (length > 8 || offset + length > head.size()) return std::nullopt;
  // The first byte's bits after the marker, then the other bytes, big-endian.
  const std::uint64_t marker_bits = (0x80U >> (length - 1)) - 1;
  const std::size_t rest_bits = 8 * (length - 1);
  const std::uint64_t high = keep_marker ? first : first & marker_bits;
  const std::uint64_t value = high << rest_bits | big_endian(head, offset + 1, length - 1);
  const std::uint64_t all_ones = marker_bits << rest_bits | ((std::uint64_t{1} << rest_bits) - 1);
  return VarInt{length, value, !keep_marker && value == all_ones};
}

// Matroska and WebM are both EBML documents; the header's DocType element (0x4282) names
// which. A header without a DocType means "matroska", the default EBML gives it.
std::optional<Kind> match_ebml(Bytes head) noexcept {
  constexpr std::uint64_t kDocType = 0x4282;
  if (!head.starts_with("\x1A\x45\xDF\xA3"sv)) return std::nullopt;
  const std::optional<VarInt> header_size = read_varint(head, 4, false);
  if (!header_size.has_value() || header_size->unknown) return std::nullopt;
  const std::size_t begin = 4 + header_size->length;
  if (header_size->value > head.size() - begin) return std::nullopt;
  const std::size_t end = begin + header_size->value;
  std::size_t offset = begin;
  while (offset < end) {
    const std::optional<VarInt> id = read_varint(head, offset, true);
    if (!id.has_value()) return std::nullopt;
    const std::optional<VarInt> size = read_varint(head, offset + id->length, false);
    if (!size.has_value() || size->unknown) return std::nullopt;
    const std::size_t data = offset + id->length + size->length;
    if (data > end || size->value > end - data) return std::nullopt;
    if (id->value == kDocType) {
      Bytes doc_type = head.substr(data, size->value);
      // String elements may be padded with NUL bytes.
      while (doc_type.ends_with('\0')) doc_type.remove_suffix(1);
      if (doc_type == "matroska") return kinds::kMatroska;
      if (doc_type == "webm") return kinds::kWebm;
      return std::nullopt;
    }
    offset = data + size->value;
  }
  return kinds::kMatroska;
}

// Zip-based formats (OpenRaster, EPUB, OpenDocument) store their MIME type uncompressed as the
// first member, named "mimetype"; anything else is a plain zip archive.
std::optional<Kind> match_zip(Bytes head) noexcept {
  if (head.starts_with("PK\x05\x06"sv) || head.starts_with("PK\x07\x08"sv)) return kinds::kZip;
  if (!head.starts_with("PK\x03\x04"sv)) return std::nullopt;
  constexpr std::array kMembers{kinds::kOpenRaster, kinds::kEpub, kinds::kOdt, kinds::kOds,
                                kinds::kOdp};
  constexpr std::size_t kNameOffset = 30;
  if (head.size() < kNameOffset) return kinds::kZip;
  const std::uint64_t method = little_endian(head, 8, 2);
  const std::uint64_t data_size = little_endian(head, 18, 4);
  const std::uint64_t name_size = little_endian(head, 26, 2);
  const std::uint64_t extra_size = little_endian(head, 28, 2);
  if (method != 0 || head.substr(kNameOffset, name_size) != "mimetype") return kinds::kZip;
  const Bytes data = head.substr(std::min(head.size(), kNameOffset + name_size + extra_size));
  if (data.size() < data_size) return kinds::kZip;
  for (const Kind& member : kMembers) {
    if (data.substr(0, data_size) == member.mime) return member;
  }
  return kinds::kZip;
}

// A BMP file header is followed by a bitmap information header whose size names its version.
std::optional<Kind> match_bmp(Bytes head) noexcept {
  if (!head.starts_with("BM") || head.size() < 18) return std::nullopt;
  switch (little_endian(head, 14, 4)) {
    case 12:
    case 16:
    case 40:
    case 52:
    case 56:
    case 64:
    case 108:
    case 124:
      return kinds::kBmp;
    default:
      return std::nullopt;
  }
}

// An icon directory: reserved zero, type 1, and at least one image.
std::optional<Kind> match_icon(Bytes head) noexcept {
  if (!head.starts_with("\x00\x00\x01\x00"sv) || head.size() < 6) return std::nullopt;
  if (little_endian(head, 4, 2) == 0) return std::nullopt;
  return kinds::kIcon;
}

// MPEG transport streams have no header; their packets (188 bytes, or 192 with a time code
// in front in M2TS) each start with the sync byte 0x47. Three packets in a row are required.
std::optional<Kind> match_transport_stream(Bytes head) noexcept {
  const auto synced = [head](std::size_t first, std::size_t stride) {
    for (std::size_t packet = 0; packet < 3; ++packet) {
      const std::size_t offset = first + packet * stride;
      if (offset >= head.size() || head[offset] != '\x47') return false;
    }
    return true;
  };
  if (synced(0, 188)) return kinds::kMpegTs;
  if (synced(4, 192)) return kinds::kM2ts;
  return std::nullopt;
}

// An MPEG audio stream without ID3 tag starts with a frame header: eleven sync bits, a version
// other than "reserved", a layer (none for AAC ADTS), a usable bit rate and sample rate.
std::optional<Kind> match_mpeg_audio(Bytes head) noexcept {
  if (head.size() < 3) return std::nullopt;
  const unsigned first = byte_at(head, 0);
  const unsigned second = byte_at(head, 1);
  const unsigned third = byte_at(head, 2);
  if (first != 0xFF || (second & 0xE0U) != 0xE0U) return std::nullopt;
  const unsigned version = (second >> 3U) & 3U;
  const unsigned layer = (second >> 1U) & 3U;
  if (layer == 0) return version >= 2 ? std::optional(kinds::kAac) : std::nullopt;
  const unsigned bit_rate = third >> 4U;
  const unsigned sample_rate = (third >> 2U) & 3U;
  if (version == 1 || bit_rate == 0 || bit_rate == 15 || sample_rate == 3) return std::nullopt;
  return kinds::kMp3;
}

bool starts_with_ignoring_case(Bytes text, Bytes prefix) noexcept {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Markup documents: an optional UTF-8 byte order mark and blanks, then an XML declaration, a
// GPX root element written without declaration, or an HTML start.
std::optional<Kind> match_text(Bytes head) noexcept {
  if (head.starts_with("#!")) return kinds::kShellScript;
  Bytes text = head;
  if (text.starts_with("\xEF\xBB\xBF"sv)) text.remove_prefix(3);
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == Bytes::npos) return std::nullopt;
  text.remove_prefix(start);
  if (text.starts_with("<?xml") && text.size() > 5 &&
      Bytes(" \t\r\n?").find(text[5]) != Bytes::npos) {
    return kinds::kXml;
  }
  if (text.starts_with("<gpx") && text.size() > 4 &&
      Bytes(" \t\r\n>/").find(text[4]) != Bytes::npos) {
    return kinds::kXml;
  }
  if (starts_with_ignoring_case(text, "<!doctype html") ||
      starts_with_ignoring_case(text, "<html")) {
    return kinds::kHtml;
  }
  return std::nullopt;
}

using Matcher = std::optional<Kind> (*)(Bytes) noexcept;

constexpr std::array<Matcher, 9> kMatchers{
    match_signatures,       match_ftyp,       match_ebml, match_zip, match_bmp, match_icon,
    match_transport_stream, match_mpeg_audio, match_text,
};

}  // namespace

std::optional<Kind> sniff(std::span<const std::byte> head) noexcept {
  const Bytes bytes(reinterpret_cast<const char*>(head.data()),
                    std::min(head.size(), kSniffLength));
  for (const Matcher matcher : kMatchers) {
    if (std::optional<Kind> kind = matcher(bytes)) return kind;
  }
  return std::nullopt;
}

Result<std::optional<Kind>> sniff_file(const std::filesystem::path& path) {
  const auto io_error = [&path] {
    return fail(Error::io(std::error_code(errno, std::generic_category()), path.native()));
  };
  const auto is_a_directory = [&io_error] {
    errno = EISDIR;
    return io_error();
  };

  struct stat status {};

  // FIFOs, sockets and devices hold no media file, reading them may never end, and opening a
  // device can act on it: the type is taken before the file is opened, and again of what was
  // opened, which the path may no longer name.
  if (::stat(path.c_str(), &status) != 0) return io_error();
  if (S_ISDIR(status.st_mode)) return is_a_directory();
  if (!S_ISREG(status.st_mode)) return std::nullopt;
  // Opened without blocking, so that a FIFO without writer cannot hold the caller up; the
  // flag changes nothing for regular files.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (descriptor < 0) return io_error();
  const Descriptor owner(descriptor);
  if (fstat(descriptor, &status) != 0) return io_error();
  if (S_ISDIR(status.st_mode)) return is_a_directory();
  if (!S_ISREG(status.st_mode)) return std::nullopt;
  std::array<std::byte, kSniffLength> head{};
  std::size_t length = 0;
  while (length < head.size()) {
    const ssize_t got = ::read(descriptor, head.data() + length, head.size() - length);
    if (got < 0) {
      if (errno == EINTR) continue;
      return io_error();
    }
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
  }
  return sniff(std::span(head.data(), length));
}

std::string_view name_of(Category category) noexcept {
  constexpr std::array<std::string_view, 10> kNames{
      "Application", "Archive", "Audio", "Book",  "Document",
      "Font",        "Image",   "Text",  "Video", "Custom",
  };
  return kNames[static_cast<std::size_t>(category)];
}

}  // namespace plimo
