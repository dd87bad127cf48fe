#include "boundary.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tw/core/unicode.hpp"
#include "tw_ffi.h"

namespace tw::ffi {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

thread_local std::string t_last_error;

// The last resort of a text call when not even the panic reply can be allocated. The host hands
// it back like any reply; tw_string_free knows it and leaves it alone.
char g_static_panic_reply[] =
    R"({"error":{"code":"internal_panic","message":"internal panic trapped at FFI boundary"}})";

// Calls `piece(bytes)` for each valid run and each replacement character of `text` as the lossy
// decoding reads it.
template <class Piece>
void for_each_lossy_piece(std::string_view text, Piece&& piece) {
  std::size_t good_from = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs of ASCII eight bytes at a time: replies are mostly ASCII and can be megabytes long.
    while (text.size() - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= text.size()) break;
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    if (unicode::decode(text, i, len)) {
      i += len;
      continue;
    }
    if (i > good_from) piece(text.substr(good_from, i - good_from));
    piece(kReplacement);
    i += len;
    good_from = i;
  }
  if (i > good_from) piece(text.substr(good_from, i - good_from));
}

}  // namespace

std::string read_text(const char* arg) {
  if (arg == nullptr) return {};
  return unicode::lossy_utf8(arg);
}

std::optional<SecretBuffer> read_secret(const char* arg) {
  if (arg == nullptr || *arg == '\0') return std::nullopt;
  const std::string_view bytes(arg);
  std::size_t size = 0;
  for_each_lossy_piece(bytes, [&](std::string_view p) { size += p.size(); });
  std::optional<SecretBuffer> secret(std::in_place, size);
  for_each_lossy_piece(bytes, [&](std::string_view p) { secret->append(p); });
  return secret;
}

ReplyBuffer::ReplyBuffer(std::size_t expected_size) {
  reserve(expected_size + 1);
}

ReplyBuffer::~ReplyBuffer() {
  std::free(data_);
}

void ReplyBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  auto* grown = static_cast<char*>(std::realloc(data_, capacity));
  if (grown == nullptr) throw std::bad_alloc();
  data_ = grown;
  capacity_ = capacity;
}

void ReplyBuffer::put_bytes(const char* data, std::size_t n) {
  if (n == 0) return;
  if (capacity_ - size_ < n + 1) reserve(std::max(capacity_ * 2, size_ + n + 1));
  std::memcpy(data_ + size_, data, n);
  size_ += n;
}

void ReplyBuffer::put(std::string_view valid) {
  while (!valid.empty()) {
    const void* nul = std::memchr(valid.data(), '\0', valid.size());
    const std::size_t end =
        nul == nullptr ? valid.size()
                       : static_cast<std::size_t>(static_cast<const char*>(nul) - valid.data());
    put_bytes(valid.data(), end);
    valid.remove_prefix(nul == nullptr ? end : end + 1);
  }
}

void ReplyBuffer::append(std::string_view bytes) {
  // First finish a character begun by an earlier append.
  if (pending_size_ > 0) {
    char head[4];
    std::memcpy(head, pending_, pending_size_);
    const std::size_t taken = std::min(bytes.size(), sizeof head - pending_size_);
    std::memcpy(head + pending_size_, bytes.data(), taken);
    const std::string_view joined(head, pending_size_ + taken);
    const auto fault = unicode::find_utf8_fault(joined);
    std::size_t used = 0;  // bytes of `joined` consumed
    if (fault && fault->valid_up_to == 0 && !fault->error_len) {
      // Still not complete: every byte given so far belongs to it.
      std::memcpy(pending_, head, joined.size());
      pending_size_ = joined.size();
      return;
    }
    if (fault && fault->valid_up_to == 0) {
      put(kReplacement);
      used = *fault->error_len;
    } else {
      std::size_t len = 0;
      unicode::decode(joined, 0, len);
      put(joined.substr(0, len));
      used = len;
    }
    // The pending bytes are always part of what was consumed.
    check(used >= pending_size_, "a pending UTF-8 prefix was split");
    bytes.remove_prefix(used - pending_size_);
    pending_size_ = 0;
  }
  while (!bytes.empty()) {
    const auto fault = unicode::find_utf8_fault(bytes);
    if (!fault) {
      put(bytes);
      return;
    }
    put(bytes.substr(0, fault->valid_up_to));
    bytes.remove_prefix(fault->valid_up_to);
    if (!fault->error_len) {  // cut off by the end of this piece: wait for the next one
      check(bytes.size() < sizeof pending_, "an incomplete UTF-8 sequence of four bytes");
      std::memcpy(pending_, bytes.data(), bytes.size());
      pending_size_ = bytes.size();
      return;
    }
    put(kReplacement);
    bytes.remove_prefix(*fault->error_len);
  }
}

char* ReplyBuffer::release() {
  if (pending_size_ > 0) {
    pending_size_ = 0;
    put(kReplacement);
  }
  reserve(size_ + 1);
  data_[size_] = '\0';
  char* reply = std::exchange(data_, nullptr);
  size_ = capacity_ = 0;
  return reply;
}

char* to_c_string(std::string_view text) {
  ReplyBuffer reply(text.size());
  reply.append(text);
  return reply.release();
}

char* json_err(std::string_view reply_code, std::string_view message) {
  set_last_error(message);
  std::string out;
  json::JsonWriter w(out);
  w.begin_object();
  w.key("error");
  w.begin_object();
  w.member("code", reply_code);
  w.member("message", message);
  w.end_object();
  w.end_object();
  return to_c_string(out);
}

void set_last_error(std::string_view message) {
  t_last_error.assign(message);
}

const std::string& last_error() {
  return t_last_error;
}

char* panic_reply() noexcept {
  try {
    return json_err(code::kInternalPanic, kPanicMessage);
  } catch (...) {
  }
  try {
    set_last_error(kPanicMessage);
  } catch (...) {
  }
  return static_panic_reply();
}

char* static_panic_reply() noexcept {
  return g_static_panic_reply;
}

}  // namespace tw::ffi

using namespace tw::ffi;

extern "C" {

char* tw_last_error(void) {
  return trap_text([] { return to_c_string(last_error()); });
}

void tw_string_free(char* text) {
  trap_void([&] {
    if (text == nullptr || text == static_panic_reply()) return;
    text[0] = '\0';
    std::free(text);
  });
}

char* tw_core_version(void) {
  return trap_text([] { return to_c_string("0.1.0"); });
}

}  // extern "C"
