#pragma once

// The lexer's compact token list, read by the splitter and safe mode: per token only its kind
// and its end offset, five bytes against the forty of a SqlToken. Each token starts where the
// one before it ends, and UTF-16 offsets are counted only where tokens are handed out.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "bulk_allocator.hpp"
#include "tw/sql/token.hpp"

namespace tw::sql::detail {

class TokenList {
 public:
  std::size_t size() const noexcept { return kinds_.size(); }
  bool empty() const noexcept { return kinds_.empty(); }

  SqlTokenKind kind(std::size_t i) const noexcept { return static_cast<SqlTokenKind>(kinds_[i]); }
  bool significant(std::size_t i) const noexcept { return !is_trivia(kind(i)); }
  std::uint64_t end(std::size_t i) const noexcept { return wide_ ? wide_ends_[i] : ends_[i]; }
  std::uint64_t start(std::size_t i) const noexcept { return i == 0 ? 0 : end(i - 1); }

  // The text of token i; `text` is the text the list was made of.
  std::string_view text_of(std::string_view text, std::size_t i) const noexcept {
    const std::uint64_t s = start(i);
    return text.substr(static_cast<std::size_t>(s), static_cast<std::size_t>(end(i) - s));
  }

  // Bytes of memory the list holds.
  std::size_t memory_bytes() const noexcept {
    return kinds_.capacity() + ends_.capacity() * sizeof(std::uint32_t) +
           wide_ends_.capacity() * sizeof(std::uint64_t);
  }

 private:
  friend struct TokenListBuilder;

  template <class T>
  using Vector = std::vector<T, BulkAllocator<T>>;

  Vector<std::uint8_t> kinds_;
  Vector<std::uint32_t> ends_;       // texts below 4 GiB
  Vector<std::uint64_t> wide_ends_;  // larger texts
  bool wide_ = false;
};

}  // namespace tw::sql::detail
