// The C library's boundary on any bytes: a text argument reads as valid UTF-8, a text reply
// holds no NUL byte and is valid UTF-8, and the error object reads back as JSON whose message
// is the argument as read.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "boundary.hpp"
#include "tw/core/json.hpp"
#include "tw/core/unicode.hpp"
#include "tw_ffi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  char* reply = tw::ffi::to_c_string(bytes);
  const std::string_view text(reply);
  if (tw::unicode::find_utf8_fault(text)) std::abort();
  // Read as UTF-8 first, NUL bytes removed after: bytes on either side of a NUL never join.
  std::string expected = tw::unicode::lossy_utf8(bytes);
  std::erase(expected, '\0');
  if (text != expected) std::abort();
  tw_string_free(reply);

  const std::string argument(bytes.substr(0, bytes.find('\0')));  // what a C string can carry
  const std::string read = tw::ffi::read_text(argument.c_str());
  if (read != tw::unicode::lossy_utf8(argument)) std::abort();
  auto secret = tw::ffi::read_secret(argument.c_str());
  if (read.empty() ? secret.has_value() : (!secret || secret->view() != read)) std::abort();

  char* error = tw::ffi::json_err("query_failed", read);
  auto parsed = tw::json::parse(error);
  if (!parsed) std::abort();
  const tw::json::Value* message =
      parsed->find("error") ? parsed->find("error")->find("message") : nullptr;
  if (message == nullptr || message->as_string() != read) std::abort();
  if (tw::ffi::last_error() != read) std::abort();
  tw_string_free(error);
  return 0;
}
