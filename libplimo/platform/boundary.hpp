#pragma once

#include <exception>
#include <new>
#include <string_view>

namespace plimo {

// Calls into a library that reports failures by throwing (exiv2 under gexiv2, the codecs)
// go through here: whatever it throws, `std::bad_alloc` included, becomes the value
// `on_exception` makes of the reason, so that no exception of a library ever leaves the
// operation that called it, nor a worker thread of the pool.
template <class Call, class OnException>
auto guarded(Call&& call, OnException&& on_exception) noexcept -> decltype(call()) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return on_exception(std::string_view("out of memory"));
  } catch (const std::exception& exception) {
    return on_exception(std::string_view(exception.what()));
  } catch (...) {
    return on_exception(std::string_view("unknown exception"));
  }
}

}  // namespace plimo
