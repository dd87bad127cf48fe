// The first byte picks the dialect, the rest is the SQL text. The beautified text must read as
// the same sequence of non-white-space tokens (kinds and texts, keywords without case).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../core/tw-sql/tests/beautify_check.hpp"
#include "tw/sql/beautify.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto dialect = static_cast<tw::sql::SqlDialect>(data[0] % 6);
  const std::string_view sql(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::string out = tw::sql::beautify_sql(sql, dialect);
  if (const auto mismatch = tw::testing::token_mismatch(sql, out, dialect)) {
    std::fprintf(stderr, "%s\n", mismatch->c_str());
    abort();
  }
  return 0;
}
