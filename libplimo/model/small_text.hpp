#pragma once

#include <compare>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace plimo {

// An immutable text in sixteen bytes, half a std::string: a text of up to 14 bytes (most file
// names) lies in place, a longer one in a block of its own. A catalogue holds two per file, a
// million files in all.
class SmallText {
 public:
  SmallText() noexcept { bytes_[kTag] = 0; }

  SmallText(std::string_view text) { assign(text); }  // NOLINT: a text stands for itself

  SmallText(const std::string& text) : SmallText(std::string_view(text)) {}  // NOLINT

  SmallText(const char* text) : SmallText(std::string_view(text)) {}  // NOLINT

  SmallText(const SmallText& other) { assign(other.view()); }

  SmallText(SmallText&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof(bytes_));
    other.bytes_[kTag] = 0;
  }

  SmallText& operator=(const SmallText& other) {
    if (this != &other) {
      SmallText copy(other);
      swap(copy);
    }
    return *this;
  }

  SmallText& operator=(SmallText&& other) noexcept {
    SmallText taken(std::move(other));
    swap(taken);
    return *this;
  }

  ~SmallText() { release(); }

  void swap(SmallText& other) noexcept {
    // memcpy onto the very bytes it reads is undefined.
    if (this == &other) return;
    unsigned char held[sizeof(bytes_)];
    std::memcpy(held, bytes_, sizeof(bytes_));
    std::memcpy(bytes_, other.bytes_, sizeof(bytes_));
    std::memcpy(other.bytes_, held, sizeof(bytes_));
  }

  [[nodiscard]] std::string_view view() const noexcept {
    if (bytes_[kTag] != kOutside) {
      return {reinterpret_cast<const char*>(bytes_), bytes_[kTag]};
    }
    return {outside_data(), outside_size()};
  }

  operator std::string_view() const noexcept { return view(); }  // NOLINT

  [[nodiscard]] std::string str() const { return std::string(view()); }

  [[nodiscard]] std::size_t size() const noexcept { return view().size(); }

  [[nodiscard]] bool empty() const noexcept { return bytes_[kTag] == 0; }

  [[nodiscard]] const char* data() const noexcept { return view().data(); }

  // One comparison with a text of any kind, another SmallText included through its view.
  friend bool operator==(const SmallText& left, std::string_view right) noexcept {
    return left.view() == right;
  }

  friend std::strong_ordering operator<=>(const SmallText& left, std::string_view right) noexcept {
    return left.view() <=> right;
  }

 private:
  static constexpr std::size_t kInPlace = 14;
  static constexpr std::size_t kTag = 15;
  static constexpr unsigned char kOutside = 0xFF;

  void assign(std::string_view text);
  void release() noexcept;

  [[nodiscard]] const char* outside_data() const noexcept {
    const char* data = nullptr;
    std::memcpy(&data, bytes_, sizeof(data));
    return data;
  }

  [[nodiscard]] std::size_t outside_size() const noexcept {
    std::uint32_t size = 0;
    std::memcpy(&size, bytes_ + sizeof(char*), sizeof(size));
    return size;
  }

  // In place: the text, then its size in the last byte. Outside: the block's address, its size
  // (texts of 4 GiB and more are refused), and kOutside in the last byte.
  alignas(8) unsigned char bytes_[16];
};

std::ostream& operator<<(std::ostream& stream, const SmallText& text);

}  // namespace plimo
