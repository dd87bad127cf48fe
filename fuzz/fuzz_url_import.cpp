// Any text is either a connection record or an InvalidArgument error; and whatever stands
// between "user:" and "@" is a password that no record or message may show.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tw/core/unicode.hpp"
#include "tw/foreign_import/url.hpp"

namespace {

void check(const tw::Result<tw::ConnectionConfig>& r, std::string_view secret) {
  std::string shown;
  if (r) {
    if (r->id.size() != 36) std::abort();
    r->serialize(shown);
  } else {
    if (r.error().code != tw::ErrorCode::InvalidArgument) std::abort();
    shown = r.error().message;
  }
  if (!secret.empty() && shown.find(secret) != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(tw::foreign_import::import_connection_url(text), {});

  const std::string decoded = tw::foreign_import::percent_decode(text);
  if (tw::unicode::find_utf8_fault(decoded)) std::abort();

  // The "Zq" marker keeps the password from matching the short fixed texts of the record.
  const std::string secret = "Zq" + std::string(text);
  check(tw::foreign_import::import_connection_url("postgres://user:" + secret + "@h/db"), secret);
  return 0;
}
