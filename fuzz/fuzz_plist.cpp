// The property-list reader must terminate on any text, always consume input when it reads a
// value, and the connection-list import built on it must never fail.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../core/tw-foreign-import/src/plist_scanner.hpp"
#include "tw/foreign_import/plist.hpp"
#include "tw/foreign_import/tableplus.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string_view rest = text;
  while (auto parsed = tw::foreign_import::parse_plist_value_depth(rest, 0)) {
    // The rest is a strictly shorter tail of the same text.
    if (parsed->rest.size() >= rest.size() ||
        parsed->rest.data() + parsed->rest.size() != text.data() + text.size()) {
      std::abort();
    }
    rest = parsed->rest;
  }
  for (const auto& c : tw::foreign_import::import_tableplus_plist_xml(text)) {
    if (c.id.size() != 36 || c.tags.size() != 1) std::abort();
  }
  (void)tw::foreign_import::unescape_xml(text);
  return 0;
}
