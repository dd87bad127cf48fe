// Whatever the reader accepts must write back and read again to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tw/core/json.hpp"
#include "tw/core/schema.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = tw::json::parse(text);
  if (v) {
    for (auto layout : {tw::json::Layout::Compact, tw::json::Layout::Indented}) {
      const std::string out = v->dump(layout);
      auto again = tw::json::parse(out);
      if (!again || !(*again == *v)) std::abort();
    }
  } else if (v.error().line == 0) {
    std::abort();  // every reader error carries a position
  }
  (void)tw::read_table_infos(text);
  return 0;
}
