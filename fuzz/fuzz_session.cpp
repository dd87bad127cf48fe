// The first byte picks the dialect, the sort and whether the filtered columns have no declared
// type; the rest is a raw WHERE text and, after the first NUL byte, a filter list in JSON.
// Nothing may crash; a predicate the validator accepts must stay one statement once wrapped, and
// every browse SELECT built from an accepted request must be one statement, whatever the names,
// values and predicate hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tw/session/browse.hpp"
#include "tw/session/raw_where.hpp"
#include "tw/sql/splitter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using namespace tw;
  const auto dialect = static_cast<sql::SqlDialect>(data[0] % 6);
  const auto direction = static_cast<session::BrowseSortDirection>((data[0] / 6) % 3);
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto nul = rest.find('\0');
  const std::string_view raw = rest.substr(0, nul);
  const std::string_view filters = nul == std::string_view::npos ? "" : rest.substr(nul + 1);

  const bool accepted = session::validate_raw_where_predicate(raw, dialect).has_value();
  if (accepted) {
    const std::string wrapped = "SELECT 1 WHERE (\n" + std::string(raw) + "\n)";
    if (sql::split_statements(wrapped, dialect).size() != 1) std::abort();
  }

  session::TableBrowseRequest request;
  request.dialect = dialect;
  request.sort_direction = direction;
  request.limit = size;
  request.offset = nul;
  if (auto rules = session::read_filter_rules(filters)) {
    request.filters = std::move(*rules);
    // Names from the rules too, so hostile text reaches every quoted place.
    if (!request.filters.empty()) {
      request.table = request.filters.front().value;
      request.schema = request.filters.back().column;
      request.sort_column = request.filters.back().value;
      // Columns declared without a type write their eq and not_eq rules another way.
      if ((data[0] / 18) % 2 == 1) {
        for (const auto& rule : request.filters) request.untyped_columns.insert(rule.column);
      }
    }
  } else if (rules.error().message.empty()) {
    std::abort();
  }
  if (accepted) request.raw_where = std::string(raw);
  // Only an accepted raw text is passed on, so the builder must not refuse.
  auto built = session::try_build_table_browse_query(request);
  if (!built || sql::split_statements(*built, dialect).size() != 1) std::abort();
  return 0;
}
