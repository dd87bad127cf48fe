// Redis command lines at the C library: any argument list, each argument quoted the way the
// splitter reads quotation, joined by blanks, splits back into the same list; and any text at
// all splits without fault into arguments of valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "redis_commands.hpp"
#include "tw/core/unicode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string text = tw::unicode::lossy_utf8(input);

  for (const std::string& argument : tw::ffi::parse_redis_args(text)) {
    if (tw::unicode::find_utf8_fault(argument)) std::abort();
  }

  // Arguments separated by NUL bytes; alternate double and single quotation.
  std::vector<std::string> arguments;
  std::string line;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t nul = std::min(text.find('\0', from), text.size());
    arguments.emplace_back(text.substr(from, nul - from));
    from = nul + 1;
  }
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const char quote = i % 2 == 0 ? '"' : '\'';
    if (i > 0) line += ' ';
    line += quote;
    for (char c : arguments[i]) {
      if (c == quote || c == '\\') line += '\\';
      line += c;
    }
    line += quote;
  }
  if (tw::ffi::parse_redis_args(line) != arguments) std::abort();
  return 0;
}
