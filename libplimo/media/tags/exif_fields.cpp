#include "media/tags/exif_fields.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "core/bytes.hpp"

namespace plimo::tags {
namespace {

constexpr std::size_t kEntrySize = 12;
// A plain camera block holds a few dozen fields a directory.
constexpr std::uint64_t kMaxEntries = 512;

constexpr std::uint64_t kByte = 1;
constexpr std::uint64_t kAscii = 2;
constexpr std::uint64_t kShort = 3;
constexpr std::uint64_t kLong = 4;
constexpr std::uint64_t kRational = 5;
constexpr std::uint64_t kIfd = 13;

// The main directory's fields that may be read, the links to the two others among them.
constexpr std::uint64_t kDateTime = 0x0132;
constexpr std::uint64_t kRating = 0x4746;
constexpr std::uint64_t kRatingPercent = 0x4749;
constexpr std::uint64_t kExifDirectory = 0x8769;
constexpr std::uint64_t kGpsDirectory = 0x8825;
constexpr std::uint64_t kDateTimeOriginal = 0x9003;
constexpr std::uint64_t kDateTimeDigitized = 0x9004;
constexpr std::uint64_t kLatitudeRef = 1;
constexpr std::uint64_t kLatitude = 2;
constexpr std::uint64_t kLongitudeRef = 3;
constexpr std::uint64_t kLongitude = 4;
constexpr std::uint64_t kAltitudeRef = 5;
constexpr std::uint64_t kAltitude = 6;

// The size of one value of a TIFF type, 0 for a type exiv2 would not take as TIFF's own.
std::size_t type_size(std::uint64_t type) {
  constexpr std::array<std::size_t, 14> kSizes = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return type < kSizes.size() ? kSizes[type] : 0;
}

struct Field {
  std::uint64_t tag = 0;
  std::uint64_t type = 0;
  std::uint64_t count = 0;
  Bytes value;  // count values of the type, where they lie in the block
};

class Block {
 public:
  explicit Block(Bytes bytes) : bytes_(bytes) {}

  [[nodiscard]] bool little() const { return bytes_.starts_with(Bytes("II", 2)); }

  [[nodiscard]] bool valid() const {
    return bytes_.size() >= 8 &&
           (bytes_.starts_with(Bytes("II*\0", 4)) || bytes_.starts_with(Bytes("MM\0*", 4)));
  }

  [[nodiscard]] std::uint64_t number(Bytes bytes, std::size_t at, std::size_t size) const {
    return read_endian(bytes, at, size, little() ? ByteOrder::LittleEndian : ByteOrder::BigEndian);
  }

  [[nodiscard]] std::uint64_t number(std::size_t at, std::size_t size) const {
    return number(bytes_, at, size);
  }

  // The fields of the directory at `offset`, each well formed and lying whole in the block, no
  // tag twice; none otherwise. A field of no values is refused too: gexiv2 passes over such a
  // field to the next one when asked for it.
  [[nodiscard]] std::optional<std::vector<Field>> directory(std::uint64_t offset) const {
    if (offset < 8 || offset > bytes_.size() || bytes_.size() - offset < 2) return std::nullopt;
    const std::uint64_t count = number(static_cast<std::size_t>(offset), 2);
    if (count > kMaxEntries || (bytes_.size() - offset - 2) / kEntrySize < count) {
      return std::nullopt;
    }
    std::vector<Field> fields;
    fields.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
      const auto at = static_cast<std::size_t>(offset + 2 + i * kEntrySize);
      Field field{number(at, 2), number(at + 2, 2), number(at + 4, 4), {}};
      const std::size_t size = type_size(field.type);
      if (size == 0 || field.count == 0 || field.count > bytes_.size() / size) return std::nullopt;
      const std::uint64_t length = field.count * size;
      if (length <= 4) {
        field.value = bytes_.substr(at + 8, static_cast<std::size_t>(length));
      } else {
        const std::uint64_t start = number(at + 8, 4);
        if (start > bytes_.size() || bytes_.size() - start < length) return std::nullopt;
        field.value =
            bytes_.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
      }
      for (const Field& other : fields) {
        if (other.tag == field.tag) return std::nullopt;
      }
      fields.push_back(field);
    }
    return fields;
  }

 private:
  Bytes bytes_;
};

const Field* find(const std::vector<Field>& fields, std::uint64_t tag) {
  const auto found =
      std::find_if(fields.begin(), fields.end(), [tag](const Field& f) { return f.tag == tag; });
  return found == fields.end() ? nullptr : &*found;
}

bool only(const std::vector<Field>& fields, std::initializer_list<std::uint64_t> tags) {
  return std::all_of(fields.begin(), fields.end(), [&tags](const Field& field) {
    return std::find(tags.begin(), tags.end(), field.tag) != tags.end();
  });
}

// What a field read as text gives, or that the block is not for us.
enum class Outcome : std::uint8_t { Read, Absent, NotOurs };

// An ASCII field as gexiv2 gives it: up to its first NUL.
Outcome text_of(const Field* field, std::optional<std::string>& out) {
  if (field == nullptr) return Outcome::Absent;
  if (field->type != kAscii) return Outcome::NotOurs;
  out = std::string(field->value.substr(0, field->value.find('\0')));
  return Outcome::Read;
}

// A SHORT field of one value, in decimal.
Outcome short_of(const Block& block, const Field* field, std::optional<std::string>& out) {
  if (field == nullptr) return Outcome::Absent;
  if (field->type != kShort || field->count != 1) return Outcome::NotOurs;
  out = std::to_string(block.number(field->value, 0, 2));
  return Outcome::Read;
}

// One coordinate or the altitude as gexiv2 reads it: none when it fails (its reference is absent
// or empty, its rationals are not `count`, one has a zero denominator under a non-zero
// numerator), the value with the sign its reference gives otherwise. Rationals of 2^31 or more,
// which gexiv2 reads as negative numbers, and fields of other types are not ours.
struct Component {
  bool ours = true;
  std::optional<double> value;
};

Component component(const Block& block, const std::vector<Field>& gps, std::uint64_t reference_tag,
                    std::uint64_t value_tag, std::size_t count) {
  const Field* reference = find(gps, reference_tag);
  const Field* value = find(gps, value_tag);
  char first = '\0';
  if (reference != nullptr) {
    if (reference_tag == kAltitudeRef) {
      // gexiv2 reads the byte's value written in decimal.
      if (reference->type != kByte) return {false, {}};
      first = std::to_string(static_cast<unsigned char>(reference->value[0]))[0];
    } else {
      if (reference->type != kAscii) return {false, {}};
      first = reference->value[0];
    }
  }
  if (value != nullptr && value->type != kRational) return {false, {}};
  if (value != nullptr) {
    for (std::size_t i = 0; i < value->count * 2; ++i) {
      if (block.number(value->value, i * 4, 4) >= (std::uint64_t{1} << 31U)) return {false, {}};
    }
  }
  if (first == '\0' || value == nullptr || value->count != count) return {true, {}};
  double parts[3] = {0, 0, 0};
  for (std::size_t i = 0; i < count; ++i) {
    const auto numerator = static_cast<double>(block.number(value->value, i * 8, 4));
    const auto denominator = static_cast<double>(block.number(value->value, i * 8 + 4, 4));
    if (numerator == 0) continue;
    if (denominator == 0) return {true, {}};
    parts[i] = numerator / denominator;
  }
  double result = parts[0];
  if (count == 3) {
    result += parts[1] / 60.0;
    result += parts[2] / 3600.0;
  }
  const bool negative =
      reference_tag == kAltitudeRef ? first == '1' : (first == 'S' || first == 'W');
  return {true, negative ? -result : result};
}

// gexiv2 reads the longitude, then the latitude, then the altitude, and stops at the first it
// cannot read.
std::optional<ExifGps> gps_of(const Block& block, const std::vector<Field>* gps) {
  ExifGps read;
  if (gps == nullptr) return read;
  const Component longitude = component(block, *gps, kLongitudeRef, kLongitude, 3);
  const Component latitude = component(block, *gps, kLatitudeRef, kLatitude, 3);
  const Component altitude = component(block, *gps, kAltitudeRef, kAltitude, 1);
  if (!longitude.ours || !latitude.ours || !altitude.ours) return std::nullopt;
  if (!longitude.value) return read;
  read.longitude = *longitude.value;
  if (!latitude.value) return read;
  read.latitude = *latitude.value;
  if (!altitude.value) return read;
  read.altitude = *altitude.value;
  read.read = true;
  return read;
}

// The offset of the directory a link field names; none when it is no link exiv2 would follow
// alike.
std::optional<std::uint64_t> link_of(const Block& block, const Field& field) {
  if ((field.type != kLong && field.type != kIfd) || field.count != 1) return std::nullopt;
  return block.number(field.value, 0, 4);
}

}  // namespace

std::optional<ExifFields> read_exif_fields(std::string_view tiff) {
  const Block block(tiff);
  if (!block.valid() || block.number(2, 2) != 42) return std::nullopt;
  const std::uint64_t main_offset = block.number(4, 4);
  const auto main = block.directory(main_offset);
  if (!main || !only(*main, {kDateTime, kRating, kRatingPercent, kExifDirectory, kGpsDirectory})) {
    return std::nullopt;
  }
  std::vector<std::uint64_t> seen{main_offset};
  // A linked directory, read once.
  const auto linked = [&](std::uint64_t tag) -> std::optional<std::optional<std::vector<Field>>> {
    const Field* link = find(*main, tag);
    if (link == nullptr) return std::optional<std::vector<Field>>();
    const auto offset = link_of(block, *link);
    if (!offset || std::find(seen.begin(), seen.end(), *offset) != seen.end()) return std::nullopt;
    seen.push_back(*offset);
    auto fields = block.directory(*offset);
    if (!fields) return std::nullopt;
    return fields;
  };
  const auto exif = linked(kExifDirectory);
  if (!exif || (*exif && !only(**exif, {kDateTimeOriginal, kDateTimeDigitized}))) {
    return std::nullopt;
  }
  const auto gps = linked(kGpsDirectory);
  if (!gps) return std::nullopt;

  ExifFields fields;
  fields.any = !main->empty();
  const std::vector<Field> none;
  const std::vector<Field>& photo = *exif ? **exif : none;
  const Outcome outcomes[] = {
      text_of(find(photo, kDateTimeOriginal), fields.date_time_original),
      text_of(find(photo, kDateTimeDigitized), fields.date_time_digitized),
      text_of(find(*main, kDateTime), fields.date_time),
      short_of(block, find(*main, kRating), fields.rating),
      short_of(block, find(*main, kRatingPercent), fields.rating_percent),
  };
  if (std::find(std::begin(outcomes), std::end(outcomes), Outcome::NotOurs) != std::end(outcomes)) {
    return std::nullopt;
  }
  const auto position = gps_of(block, *gps ? &**gps : nullptr);
  if (!position) return std::nullopt;
  fields.gps = *position;
  return fields;
}

}  // namespace plimo::tags
