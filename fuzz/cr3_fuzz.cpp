// The box walk of CR3 files (the raw track's size, the preview and thumbnail pictures) on the
// bytes of a file. The head it sees is the first half of the input at most, so the reads past it
// are fuzzed too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "media/containers/cr3.hpp"
#include "split_source.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)plimo::containers::read_cr3_preview(plimo::fuzz::split_source(bytes));
  return 0;
}
