/*
 * Checks that a file's type is recognised from its first bytes, both in memory and on disk. Small
 * builders assemble archive, video and bitmap heads byte by byte, so no sample files are needed.
 * The resulting table serves two tests: one compares the type found for each head, the other cuts
 * the heads at every length to catch reads past the end. The remaining tests cover the limit on
 * how much is looked at and the difference between a file of unknown type, which is a success
 * without a kind, and one that can't be read, which is an error.
 */
#include "media/sniffer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "printers.hpp"
#include "support/support.hpp"

namespace plimo {

namespace {

using namespace std::string_literals;
using test::TempDir;
using test::write_file;

// Returns a view, not a copy, so the text must outlive the call that uses the bytes. A temporary
// string built inside the same expression lives long enough.
std::span<const std::byte> bytes_of(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// Puts the lowest byte first: 58 in four bytes becomes 3A 00 00 00. The width must not exceed 4,
// since shifting a 32-bit value by 32 or more is undefined, and bits that don't fit a smaller
// width are dropped.
std::string little_endian(std::uint32_t value, std::size_t width) {
  std::string out;
  for (std::size_t i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFFU);
  return out;
}

// The local header of a zip archive whose first member is stored (not compressed), followed by
// that member's content, as OpenRaster, EPUB and OpenDocument write their "mimetype" member.
std::string zip_with_member(std::string_view name, std::string_view content) {
  // The fixed part is 30 bytes long. Both sizes are the same because the member is stored, and the
  // extra field has length zero, so the content follows the name directly. With the name
  // "mimetype" it starts at byte 30 + 8 = 38, which is why the case cut at 40 bytes keeps just two
  // characters of it and is expected to be a plain zip.
  return "PK\x03\x04"s + "\x14\x00"s + "\x00\x00"s + "\x00\x00"s + "\x00\x00\x00\x00"s +
         "\x12\x34\x56\x78"s + little_endian(static_cast<std::uint32_t>(content.size()), 4) +
         little_endian(static_cast<std::uint32_t>(content.size()), 4) +
         little_endian(static_cast<std::uint32_t>(name.size()), 2) + "\x00\x00"s +
         std::string(name) + std::string(content);
}

// An "ftyp" box with its major brand, minor version 0 and compatible brands, then the start of
// the next box.
std::string ftyp(std::string_view major, std::string_view compatible) {
  // The size covers the whole box: four bytes each for the size itself, "ftyp", the major brand
  // and the minor version, then the compatible brands. For "mif1heicmiaf" that is 16 + 12 = 28.
  const auto size = static_cast<std::uint32_t>(16 + compatible.size());
  // The size is written with its highest byte first, unlike the fields made by little_endian. Each
  // cast keeps only the low eight bits of the shifted value.
  std::string box = {static_cast<char>(size >> 24U), static_cast<char>(size >> 16U),
                     static_cast<char>(size >> 8U), static_cast<char>(size)};
  // Brands are four characters each and lie back to back without separators, so the major brand
  // must have exactly four, padded with blanks as in "qt  ", and the compatible list a multiple of
  // four. The box that follows lies outside the declared size.
  return box + "ftyp" + std::string(major) + "\x00\x00\x00\x00"s + std::string(compatible) +
         "\x00\x00\x00\x08mdat"s;
}

// The EBML header ffmpeg writes, with the given DocType.
std::string ebml_header(std::string_view doc_type) {
  // The DocType is not the first element: four others of four bytes each stand before it. With the
  // five bytes written in front of the body, it starts at byte 21, so the case cut at 20 bytes
  // ends before it. That case expects no kind, while a complete header that has no DocType is
  // taken for Matroska.
  const std::string body =
      "\x42\x86\x81\x01"s
      "\x42\xF7\x81\x01"s
      "\x42\xF2\x81\x04"s
      "\x42\xF3\x81\x08"s
      "\x42\x82"s +
      static_cast<char>(0x80U | doc_type.size()) + std::string(doc_type) +
      "\x42\x87\x81\x04"s
      "\x42\x85\x81\x02"s;
  // A size below 127 fits in one byte with the top bit set as its length marker. For "matroska"
  // the body has 16 + 3 + 8 + 8 = 35 bytes, so the size byte is 0x80 | 35 = 0xA3. A longer body
  // would need a wider size field, which this builder does not write.
  return "\x1A\x45\xDF\xA3"s + static_cast<char>(0x80U | body.size()) + body +
         "\x18\x53\x80\x67\x01\x00\x00\x00\x00\x00\x10\x00"s;
}

// A 54-byte BMP header: file header, then a BITMAPINFOHEADER (40 bytes) for a 1×1 image.
std::string bmp_header() {
  // The declared file size of 58 is the 54 header bytes plus one 24-bit pixel, padded to a row of
  // four bytes. The pixel itself is left out, so the head is shorter than the size it states.
  return "BM"s + little_endian(58, 4) + little_endian(0, 4) + little_endian(54, 4) +
         little_endian(40, 4) + little_endian(1, 4) + little_endian(1, 4) + "\x01\x00\x18\x00"s +
         std::string(24, '\0');
}

std::string tar_header() {
  // The mark of the format lies 257 bytes in, far behind the member's name at the start, so this
  // head has to be much longer than the others.
  std::string header(512, '\0');
  header.replace(0, 9, "notes.txt");
  header.replace(257, 8, "ustar\x0000"s);
  return header;
}

// What a recognised head must give. The extension is not part of it, so the table leaves that
// unchecked; the test on files compares one whole Kind instead.
struct Expected {
  Category category;
  std::string_view mime;
};

// The head is a std::string because most formats have zero bytes in their first few, and a C
// string would end there. An empty expectation means that no kind may be found.
struct Case {
  std::string_view name;
  std::string head;
  std::optional<Expected> expected;
};

// The s suffix keeps zero bytes inside a literal. A hex escape also takes in the hex digits that
// follow it, so a letter from A to F right after one is either written as an escape itself, as the
// f of "ftyp" in some rows, or put in a new literal, as "AVI LIST" is. Keep to this when adding
// rows, or the bytes change silently.
const Case kCases[] = {
    // Images.
    {"jpeg", "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01"s, Expected{Category::Image, "image/jpeg"}},
    {"jpeg exif", "\xFF\xD8\xFF\xE1\x1C\x45\x45xif\x00\x00"s,
     Expected{Category::Image, "image/jpeg"}},
    {"jpeg 2000", "\x00\x00\x00\x0CjP  \r\n\x87\n\x00\x00\x00\x14\x66typjp2 "s,
     Expected{Category::Image, "image/jp2"}},
    {"png", "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s, Expected{Category::Image, "image/png"}},
    {"gif 87a", "GIF87a\x01\x00\x01\x00"s, Expected{Category::Image, "image/gif"}},
    {"gif 89a", "GIF89a\x01\x00\x01\x00"s, Expected{Category::Image, "image/gif"}},
    {"webp", "RIFF\x24\x00\x00\x00WEBPVP8 \x18\x00\x00\x00"s,
     Expected{Category::Image, "image/webp"}},
    {"canon cr2 before tiff",
     "II*\x00\x10\x00\x00\x00"
     "CR\x02\x00\x00\x00\x00\x00"s,
     Expected{Category::Image, "image/x-canon-cr2"}},
    // Raw photos whose containers are their own.
    {"fujifilm raf", "FUJIFILMCCD-RAW 0201FF383501"s,
     Expected{Category::Image, "image/x-fuji-raf"}},
    {"panasonic rw2", "IIU\x00\x18\x00\x00\x00"s,
     Expected{Category::Image, "image/x-panasonic-rw2"}},
    {"olympus orf", "IIRO\x08\x00\x00\x00"s, Expected{Category::Image, "image/x-olympus-orf"}},
    {"olympus orf big endian", "MMOR\x00\x00\x00\x08"s,
     Expected{Category::Image, "image/x-olympus-orf"}},
    {"canon crw", "II\x1A\x00\x00\x00HEAPCCDR\x02\x00"s,
     Expected{Category::Image, "image/x-canon-crw"}},
    {"canon cr3 is no video", ftyp("crx ", "crx isom"),
     Expected{Category::Image, "image/x-canon-cr3"}},
    {"minolta mrw", "\x00MRM\x00\x00\x00\x10"s, Expected{Category::Image, "image/x-minolta-mrw"}},
    {"sigma x3f", "FOVb\x00\x00\x02\x00"s, Expected{Category::Image, "image/x-sigma-x3f"}},
    {"tiff little endian", "II*\x00\x08\x00\x00\x00\x0E\x00"s,
     Expected{Category::Image, "image/tiff"}},
    {"tiff big endian", "MM\x00*\x00\x00\x00\x08\x00\x0E"s,
     Expected{Category::Image, "image/tiff"}},
    {"bmp", bmp_header(), Expected{Category::Image, "image/bmp"}},
    {"jpeg xr", "II\xBC\x01\x08\x00\x00\x00"s, Expected{Category::Image, "image/vnd.ms-photo"}},
    {"photoshop", "8BPS\x00\x01\x00\x00\x00\x00\x00\x00"s,
     Expected{Category::Image, "image/vnd.adobe.photoshop"}},
    {"icon", "\x00\x00\x01\x00\x01\x00\x10\x10\x00\x00\x01\x00\x20\x00"s,
     Expected{Category::Image, "image/vnd.microsoft.icon"}},
    {"heif generic brand only", ftyp("mif1", "mif1"), Expected{Category::Image, "image/heif"}},
    {"heic major brand", ftyp("heic", "mif1heic"), Expected{Category::Image, "image/heic"}},
    {"heic from compatible brands", ftyp("mif1", "mif1heicmiaf"),
     Expected{Category::Image, "image/heic"}},
    {"avif major brand", ftyp("avif", "avifmif1miafMA1B"), Expected{Category::Image, "image/avif"}},
    {"avif from compatible brands", ftyp("mif1", "mif1avifmiaf"),
     Expected{Category::Image, "image/avif"}},
    {"avif behind an unknown major brand", ftyp("MA1B", "mif1avifmiaf"),
     Expected{Category::Image, "image/avif"}},
    {"jpeg xl codestream", "\xFF\x0A\xFA\x7F\x01\x90"s, Expected{Category::Image, "image/jxl"}},
    {"jpeg xl container", "\x00\x00\x00\x0CJXL \r\n\x87\n\x00\x00\x00\x14\x66typjxl "s,
     Expected{Category::Image, "image/jxl"}},
    {"openraster", zip_with_member("mimetype", "image/openraster") + "PK\x03\x04"s,
     Expected{Category::Image, "image/openraster"}},

    // Videos.
    {"mp4", ftyp("isom", "isomiso2avc1mp41"), Expected{Category::Video, "video/mp4"}},
    {"mp4 from mp42", ftyp("mp42", "mp42isom"), Expected{Category::Video, "video/mp4"}},
    {"m4v", ftyp("M4V ", "M4V M4A mp42isom"), Expected{Category::Video, "video/x-m4v"}},
    {"quicktime", ftyp("qt  ", "qt  "), Expected{Category::Video, "video/quicktime"}},
    {"quicktime without ftyp", "\x00\x00\x00\x08wide\x00\x01\x02\x03mdat"s,
     Expected{Category::Video, "video/quicktime"}},
    {"quicktime movie atom first", "\x00\x00\x02\x00moov\x00\x00\x00\x6Cmvhd"s,
     Expected{Category::Video, "video/quicktime"}},
    {"matroska", ebml_header("matroska"), Expected{Category::Video, "video/x-matroska"}},
    {"webm", ebml_header("webm"), Expected{Category::Video, "video/webm"}},
    {"ebml without doctype means matroska", "\x1A\x45\xDF\xA3\x84\x42\x86\x81\x01"s,
     Expected{Category::Video, "video/x-matroska"}},
    {"avi",
     "RIFF\x00\x10\x00\x00"
     "AVI LIST"s,
     Expected{Category::Video, "video/x-msvideo"}},
    {"wmv", "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C\x00\x10"s,
     Expected{Category::Video, "video/x-ms-wmv"}},
    {"mpeg program stream", "\x00\x00\x01\xBA\x44\x00\x04\x00\x04\x01"s,
     Expected{Category::Video, "video/mpeg"}},
    {"mpeg video sequence", "\x00\x00\x01\xB3\x14\x00\xF0\x13"s,
     Expected{Category::Video, "video/mpeg"}},
    {"mpeg transport stream",
     "\x47\x40\x00\x10"s + std::string(184, '\xFF') + "\x47\x41\x00\x11"s +
         std::string(184, '\xFF') + "\x47\x50\x00\x10"s,
     Expected{Category::Video, "video/mp2t"}},
    {"flv", "FLV\x01\x05\x00\x00\x00\x09"s, Expected{Category::Video, "video/x-flv"}},
    {"ogg theora", "OggS\x00\x02"s + std::string(22, '\0') + "\x80theora"s,
     Expected{Category::Video, "video/ogg"}},

    // Text: XML in its usual dresses.
    {"xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx version=\"1.1\">"s,
     Expected{Category::Text, "text/xml"}},
    {"xml after a byte order mark", "\xEF\xBB\xBF<?xml version=\"1.0\"?><gpx/>"s,
     Expected{Category::Text, "text/xml"}},
    {"xml after blanks", "\r\n \t <?xml version='1.0'?>"s, Expected{Category::Text, "text/xml"}},
    {"xml after a byte order mark and blanks", "\xEF\xBB\xBF\n<?xml version=\"1.0\"?>"s,
     Expected{Category::Text, "text/xml"}},
    {"gpx without declaration", "<gpx version=\"1.1\" creator=\"x\">"s,
     Expected{Category::Text, "text/xml"}},
    {"html", "<!DOCTYPE html>\n<html>"s, Expected{Category::Text, "text/html"}},

    // Other categories.
    {"zip", zip_with_member("word/document.xml", "<w:document/>"),
     Expected{Category::Archive, "application/zip"}},
    {"zip whose mimetype member is unknown", zip_with_member("mimetype", "application/x-krita"),
     Expected{Category::Archive, "application/zip"}},
    {"epub", zip_with_member("mimetype", "application/epub+zip"),
     Expected{Category::Book, "application/epub+zip"}},
    {"opendocument text", zip_with_member("mimetype", "application/vnd.oasis.opendocument.text"),
     Expected{Category::Document, "application/vnd.oasis.opendocument.text"}},
    {"gzip", "\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03"s,
     Expected{Category::Archive, "application/gzip"}},
    {"tar", tar_header(), Expected{Category::Archive, "application/x-tar"}},
    {"pdf", "%PDF-1.7\n%\xE2\xE3\xCF\xD3"s, Expected{Category::Document, "application/pdf"}},
    {"mp3 with id3", "ID3\x04\x00\x00\x00\x00\x00\x23"s, Expected{Category::Audio, "audio/mpeg"}},
    {"mp3 frame", "\xFF\xFB\x90\x64\x00\x00"s, Expected{Category::Audio, "audio/mpeg"}},
    {"aac adts", "\xFF\xF1\x50\x80\x02\x1F\xFC"s, Expected{Category::Audio, "audio/aac"}},
    {"ogg vorbis", "OggS\x00\x02"s + std::string(22, '\0') + "\x01vorbis"s,
     Expected{Category::Audio, "audio/ogg"}},
    {"flac", "fLaC\x00\x00\x00\x22"s, Expected{Category::Audio, "audio/x-flac"}},
    {"wav", "RIFF\x24\x08\x00\x00WAVEfmt "s, Expected{Category::Audio, "audio/x-wav"}},
    {"woff2", "wOF2\x00\x01\x00\x00"s, Expected{Category::Font, "font/woff2"}},
    {"truetype", "\x00\x01\x00\x00\x00\x0F\x00\x80"s, Expected{Category::Font, "font/ttf"}},
    {"elf",
     "\x7F"
     "ELF\x02\x01\x01\x00"s,
     Expected{Category::Application, "application/x-executable"}},
    {"sqlite", "SQLite format 3\x00\x10\x00"s,
     Expected{Category::Application, "application/vnd.sqlite3"}},

    // Unrecognised, truncated and malformed heads.
    {"empty", "", std::nullopt},
    {"plain text", "Holiday notes, day one.\n", std::nullopt},
    {"text that starts like a bitmap", "BMW and Audi cars parked in a row", std::nullopt},
    {"truncated jpeg", "\xFF\xD8"s, std::nullopt},
    {"truncated png", "\x89PNG\r\n"s, std::nullopt},
    {"truncated gif", "GIF8"s, std::nullopt},
    {"truncated bmp", "BM\x3A\x00\x00\x00"s, std::nullopt},
    {"truncated cr2 is still tiff",
     "II*\x00\x10\x00\x00\x00"
     "CR"s,
     Expected{Category::Image, "image/tiff"}},
    {"riff of an unknown form", "RIFF\x24\x00\x00\x00JUNK"s, std::nullopt},
    {"truncated riff", "RIFF\x24\x00"s, std::nullopt},
    {"ftyp with unknown brands", ftyp("abcd", "efgh"), std::nullopt},
    {"truncated ftyp", "\x00\x00\x00\x18\x66typ"s, std::nullopt},
    {"matroska header cut before its doctype", ebml_header("matroska").substr(0, 20), std::nullopt},
    {"ebml of another document type", ebml_header("dvb"), std::nullopt},
    {"ebml header whose element overruns it", "\x1A\x45\xDF\xA3\x84\x42\x82\x88mat"s, std::nullopt},
    {"ebml header of unknown size", "\x1A\x45\xDF\xA3\xFF\x42\x82\x84webm"s, std::nullopt},
    {"ebml size with no length marker", "\x1A\x45\xDF\xA3\x00\x00"s, std::nullopt},
    {"icon with no image", "\x00\x00\x01\x00\x00\x00"s, std::nullopt},
    {"zip cut inside its mimetype", zip_with_member("mimetype", "image/openraster").substr(0, 40),
     Expected{Category::Archive, "application/zip"}},
    {"xml declaration without blank", "<?xmlfoo?>", std::nullopt},
    {"xml lookalike in text", "Use <?xml version=\"1.0\"?> first", std::nullopt},
    {"mpeg audio with a reserved version", "\xFF\xEB\x90\x64"s, std::nullopt},
};

// Several rows differ by a few bytes to pin down which type wins. A TIFF head with "CR" and a byte
// 2 at offset 8 is a Canon CR2, but without that last byte it stays TIFF. The brand "crx " makes
// an image even when "isom" is listed after it, and a generic "mif1" gives way to "heic" or "avif"
// among the compatible brands.
TEST(SnifferTest, RecognisesHeadsFromTheTable) {
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.name);
    const std::optional<Kind> kind = sniff(bytes_of(test.head));
    // Rows without an expectation end here, since the lines below read through both optionals.
    if (!test.expected.has_value()) {
      EXPECT_EQ(kind, std::nullopt);
      continue;
    }
    // This stops the whole test, not just the row, so rows after a head that is not recognised are
    // not tried in that run. The checks below let the loop go on.
    ASSERT_TRUE(kind.has_value());
    EXPECT_EQ(kind->category, test.expected->category);
    EXPECT_EQ(kind->mime, test.expected->mime);
  }
}

TEST(SnifferTest, NeverReadsPastTheEndOfAHead) {
  // Every prefix of every head, each in a heap block of exactly its size, so that the address
  // sanitizer reports any read beyond it.
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.name);
    // Both ends are included: a head of N bytes is tried N + 1 times, from the empty span to the
    // full head.
    for (std::size_t length = 0; length <= test.head.size(); ++length) {
      // A shorter view into the head itself would not do, as the bytes after its end would still
      // be readable and a read too far would go unnoticed.
      const auto block = std::make_unique<std::byte[]>(length);
      std::memcpy(block.get(), test.head.data(), length);
      const std::optional<Kind> kind = sniff(std::span<const std::byte>(block.get(), length));
      if (length == test.head.size()) {
        // Shorter prefixes have no fixed answer, so only their reads are tested. The first ten
        // bytes of the Canon CR2 head, for example, are a valid TIFF head.
        EXPECT_EQ(kind.has_value(), test.expected.has_value());
      }
    }
  }
}

TEST(SnifferTest, LooksOnlyAtTheFirstBytes) {
  // The declaration would make this XML if the blanks before it were not as long as the head
  // the sniffer reads.
  EXPECT_EQ(sniff(bytes_of(std::string(kSniffLength, ' ') + "<?xml ")), std::nullopt);
  // The six characters of "<?xml " after kSniffLength - 7 blanks make a head of kSniffLength - 1
  // bytes, so the declaration lies wholly within the limit and must be found.
  EXPECT_TRUE(sniff(bytes_of(std::string(kSniffLength - 7, ' ') + "<?xml ")).has_value());
}

TEST(SnifferTest, SniffsFilesFromTheirFirstBytes) {
  const TempDir directory;
  // The blanks make this file more than three times as long as the head that is read, so the kind
  // has to come from its start alone.
  write_file(directory / "track.gpx",
             "<?xml version=\"1.0\"?>\n<gpx>" + std::string(3 * kSniffLength, ' ') + "</gpx>");
  write_file(directory / "photo.jpg", "\xFF\xD8\xFF\xDB\x00\x43"s);
  write_file(directory / "empty", "");

  // The two layers answer different questions: the outer one tells whether the file could be read,
  // the inner one whether its type is known. Both must be checked before the kind is used.
  const Result<std::optional<Kind>> gpx = sniff_file(directory / "track.gpx");
  ASSERT_TRUE(gpx.has_value()) << gpx.error().to_debug_string();
  ASSERT_TRUE(gpx->has_value());
  // The declared XML type is all that the head gives; the file's own extension, gpx, does not show
  // in the result.
  EXPECT_EQ(**gpx, (Kind{Category::Text, "text/xml", "xml"}));

  const Result<std::optional<Kind>> photo = sniff_file(directory / "photo.jpg");
  ASSERT_TRUE(photo.has_value());
  ASSERT_TRUE(photo->has_value());
  EXPECT_EQ((*photo)->mime, "image/jpeg");

  const Result<std::optional<Kind>> empty = sniff_file(directory / "empty");
  // An empty file can be read without trouble, so it is a success that holds no kind, not an
  // error.
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, std::nullopt);

  // Reading a FIFO that nobody writes to would wait forever.
  ASSERT_EQ(mkfifo((directory / "pipe").c_str(), 0600), 0);
  // The call must return at once, with the same answer as for an unknown type. If it opened the
  // pipe and waited for data, the test would hang here instead of failing.
  const Result<std::optional<Kind>> pipe = sniff_file(directory / "pipe");
  ASSERT_TRUE(pipe.has_value());
  EXPECT_EQ(*pipe, std::nullopt);

  // A link is followed to its target, so it gets the kind of the photo it points to and is not
  // passed over like the pipe.
  std::filesystem::create_symlink(directory / "photo.jpg", directory / "link.jpg");
  const Result<std::optional<Kind>> link = sniff_file(directory / "link.jpg");
  ASSERT_TRUE(link.has_value() && link->has_value());
  EXPECT_EQ((*link)->mime, "image/jpeg");
}

TEST(SnifferTest, UnreadableFilesAreIoErrors) {
  const TempDir directory;
  // A path that does not exist and a directory are treated alike: both are errors, while the pipe
  // above is a success without a kind.
  for (const std::filesystem::path& path : {directory / "missing.jpg", directory.path()}) {
    SCOPED_TRACE(path);
    const Result<std::optional<Kind>> kind = sniff_file(path);
    ASSERT_FALSE(kind.has_value());
    EXPECT_EQ(kind.error().kind(), ErrorKind::Io);
    // The source is a pointer and may be null, so this has to stop the test before the next line
    // reads through it.
    ASSERT_NE(kind.error().source(), nullptr);
    // The path is looked for in the message of the underlying cause, so that whoever reads the
    // error can tell which file failed.
    EXPECT_NE(kind.error().source()->message.find(path.native()), std::string::npos);
  }
}

}  // namespace
}  // namespace plimo
