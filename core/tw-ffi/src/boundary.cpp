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

char* to_c_string(std::string_view text) {
  // Count what is kept first, so that the reply is allocated once at its final size.
  std::size_t size = 0;
  for_each_lossy_piece(text, [&](std::string_view p) {
    size += p.size() - static_cast<std::size_t>(std::count(p.begin(), p.end(), '\0'));
  });
  auto* reply = static_cast<char*>(std::malloc(size + 1));
  if (reply == nullptr) throw std::bad_alloc();
  char* out = reply;
  for_each_lossy_piece(text, [&](std::string_view p) {
    for (std::size_t from = 0; from < p.size();) {
      const std::size_t nul = p.find('\0', from);
      const std::size_t end = nul == std::string_view::npos ? p.size() : nul;
      std::memcpy(out, p.data() + from, end - from);
      out += end - from;
      from = end + 1;
    }
  });
  *out = '\0';
  return reply;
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
