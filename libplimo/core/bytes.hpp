#pragma once

// The one vocabulary of the library's readers of binary formats: a view of bytes, the unsigned
// integers they hold in either byte order, and a cursor that reads fields one after another.
// core/ includes nothing else of the library.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace plimo {

// Bytes under inspection, as characters so that signatures and four-letter types can be written
// as literals.
using Bytes = std::string_view;

// The same bytes as a span of unsigned ones holds them, as C libraries take them.
[[nodiscard]] inline Bytes byte_view(std::span<const std::uint8_t> bytes) noexcept {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The byte at `at`, as an unsigned number; the caller checks the bounds.
[[nodiscard]] constexpr unsigned byte_at(Bytes bytes, std::size_t at) noexcept {
  return static_cast<unsigned char>(bytes[at]);
}

// An unsigned big-endian integer of `size` bytes (at most 8) at `at`; the caller checks the
// bounds.
[[nodiscard]] constexpr std::uint64_t big_endian(Bytes bytes, std::size_t at,
                                                 std::size_t size) noexcept {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = value << 8U | byte_at(bytes, at + i);
  return value;
}

// The same in little-endian order.
[[nodiscard]] constexpr std::uint64_t little_endian(Bytes bytes, std::size_t at,
                                                    std::size_t size) noexcept {
  std::uint64_t value = 0;
  for (std::size_t i = size; i > 0; --i) value = value << 8U | byte_at(bytes, at + i - 1);
  return value;
}

// The order of the bytes of a number where a format lets the file choose (TIFF's "II" and "MM").
enum class ByteOrder : std::uint8_t { BigEndian, LittleEndian };

[[nodiscard]] constexpr std::uint64_t read_endian(Bytes bytes, std::size_t at, std::size_t size,
                                                  ByteOrder order) noexcept {
  return order == ByteOrder::LittleEndian ? little_endian(bytes, at, size)
                                          : big_endian(bytes, at, size);
}

// Writes the low `size` bytes of `value` at `at`, big- or little-endian; the caller checks the
// bounds.
inline void write_big_endian(std::string& bytes, std::size_t at, std::size_t size,
                             std::uint64_t value) noexcept {
  for (std::size_t i = 0; i < size; ++i) {
    bytes[at + size - 1 - i] = static_cast<char>(value >> (8 * i) & 0xFFU);
  }
}

inline void write_little_endian(std::string& bytes, std::size_t at, std::size_t size,
                                std::uint64_t value) noexcept {
  for (std::size_t i = 0; i < size; ++i)
    bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFFU);
}

inline void write_endian(std::string& bytes, std::size_t at, std::size_t size, std::uint64_t value,
                         ByteOrder order) noexcept {
  if (order == ByteOrder::LittleEndian) {
    write_little_endian(bytes, at, size, value);
  } else {
    write_big_endian(bytes, at, size, value);
  }
}

// Reads the fields of a structure one after another. A field that does not fit in what is left
// gives none and leaves the cursor overrun: every read after it gives none too, so a reader may
// read a run of fields and check them, or the cursor, once.
class ByteCursor {
 public:
  constexpr explicit ByteCursor(Bytes bytes, std::size_t at = 0) noexcept
      : bytes_(bytes), at_(at), overrun_(at > bytes.size()) {}

  // The next `length` bytes.
  constexpr std::optional<Bytes> take(std::size_t length) noexcept {
    if (overrun_ || length > bytes_.size() - at_) {
      overrun_ = true;
      return std::nullopt;
    }
    at_ += length;
    return bytes_.substr(at_ - length, length);
  }

  // Passes over the next `length` bytes; whether they were there.
  constexpr bool skip(std::uint64_t length) noexcept {
    if (overrun_ || length > bytes_.size() - at_) {
      overrun_ = true;
      return false;
    }
    at_ += static_cast<std::size_t>(length);
    return true;
  }

  // The unsigned integer of the next `size` bytes (at most 8), big- or little-endian.
  constexpr std::optional<std::uint64_t> big_endian(std::size_t size) noexcept {
    const auto field = take(size);
    if (!field) return std::nullopt;
    return plimo::big_endian(*field, 0, size);
  }

  constexpr std::optional<std::uint64_t> little_endian(std::size_t size) noexcept {
    const auto field = take(size);
    if (!field) return std::nullopt;
    return plimo::little_endian(*field, 0, size);
  }

  // The bytes not read yet; empty once overrun.
  [[nodiscard]] constexpr Bytes rest() const noexcept {
    return overrun_ ? Bytes() : bytes_.substr(at_);
  }

  [[nodiscard]] constexpr std::size_t left() const noexcept { return rest().size(); }

  [[nodiscard]] constexpr std::size_t at() const noexcept { return at_; }

  [[nodiscard]] constexpr bool overrun() const noexcept { return overrun_; }

 private:
  Bytes bytes_;
  std::size_t at_;
  bool overrun_;
};

}  // namespace plimo
