// Kept apart from token.cpp so that programs which only tokenize do not pull in the JSON writer.
#include "tw/core/json.hpp"
#include "tw/sql/token.hpp"

namespace tw::sql {

void SqlToken::write_json(json::JsonWriter& w) const {
  w.begin_object();
  w.member("kind", to_word(kind));
  w.member_u64("byte_start", byte_start);
  w.member_u64("byte_end", byte_end);
  w.member_u64("utf16_start", utf16_start);
  w.member_u64("utf16_len", utf16_len);
  w.end_object();
}

}  // namespace tw::sql
