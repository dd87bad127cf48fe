#pragma once

// T-SQL batch separators: a line holding only GO (any case), optionally one number, and
// comments that stay on the line. Shared by the splitter (batches) and the beautifier (which
// keeps such a line on its own).

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "token_list.hpp"
#include "tw/sql/token.hpp"

namespace tw::sql::detail {

struct GoLine {
  std::size_t line_start = 0;   // byte offset of the line
  std::size_t line_end = 0;     // past its line break (or the end of the text)
  std::size_t first_token = 0;  // index of the first non-whitespace token on the line
  std::size_t last_token = 0;   // index of the last one
};

// The GO lines of `sql`, in text order; `tokens` is its mssql token list.
std::vector<GoLine> find_go_lines(std::string_view sql, std::span<const SqlToken> tokens);
std::vector<GoLine> find_go_lines(std::string_view sql, const TokenList& tokens);

}  // namespace tw::sql::detail
