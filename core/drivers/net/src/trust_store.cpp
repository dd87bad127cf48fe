#include "tw/net/trust_store.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "tw/core/platform.hpp"
#include "tw/net/error_text.hpp"
#include "tw/net/files.hpp"
#include "tw/net/pem.hpp"
#include "windows_root_store.hpp"

namespace tw::net {
namespace {

#ifndef _WIN32
// Where Linux distributions keep their bundle of trusted roots; the first that exists is used.
constexpr std::string_view kSystemBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Alpine
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // newer RHEL
};
#endif

// All certificates of one PEM file, or nothing (with a reason) when it cannot be read or parsed.
void load_pem_file(const std::string& path, TrustedRoots& out) {
  auto text = read_whole_file(path, kMaxCertificateFileBytes);
  if (!text) {
    out.errors.push_back(path + ": " + text.error());
    return;
  }
  std::vector<std::vector<std::uint8_t>> certs;
  PemReader reader(*text);
  for (;;) {
    auto section = reader.next();
    if (!section) {
      out.errors.push_back(path + ": " + section.error());
      return;
    }
    if (!*section) break;
    if ((*section)->label == "CERTIFICATE") certs.push_back(std::move((*section)->der));
  }
  for (auto& c : certs) out.certificates.push_back(std::move(c));
}

void load_dir(const std::string& dir, TrustedRoots& out) {
  std::error_code ec;
  std::filesystem::directory_iterator it(platform::path_from_utf8(dir), ec);
  if (ec) {
    out.errors.push_back(dir + ": " + error_text(ec));
    return;
  }
  std::vector<std::string> files;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    // is_regular_file follows symlinks.
    if (it->is_regular_file(sec)) files.push_back(platform::path_to_utf8(it->path()));
  }
  if (ec) out.errors.push_back(dir + ": " + error_text(ec));
  for (const auto& f : files) load_pem_file(f, out);
}

}  // namespace

TrustedRoots load_platform_trusted_roots() {
  TrustedRoots out;
  auto cert_file = platform::get_env("SSL_CERT_FILE");
  std::vector<std::string> dirs;
  if (auto cert_dir = platform::get_env("SSL_CERT_DIR")) {
    std::string_view rest = *cert_dir;
    while (true) {
      auto sep = rest.find(platform::kPathListSeparator);
      std::string_view entry = rest.substr(0, sep);
      if (!entry.empty()) dirs.emplace_back(entry);
      if (sep == std::string_view::npos) break;
      rest.remove_prefix(sep + 1);
    }
  }

  if (cert_file || !dirs.empty()) {
    if (cert_file) load_pem_file(*cert_file, out);
    for (const auto& d : dirs) load_dir(d, out);
  } else {
#ifdef _WIN32
    append_windows_root_store(out.certificates, out.errors);
#else
    for (auto bundle : kSystemBundles) {
      std::error_code ec;
      if (std::filesystem::exists(std::filesystem::path(bundle), ec)) {
        load_pem_file(std::string(bundle), out);
        break;
      }
    }
#endif
  }

  // Ordered by length, then bytes: only the removal of duplicates depends on the order.
  auto less = [](const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return !a.empty() && std::memcmp(a.data(), b.data(), a.size()) < 0;
  };
  std::sort(out.certificates.begin(), out.certificates.end(), less);
  out.certificates.erase(std::unique(out.certificates.begin(), out.certificates.end()),
                         out.certificates.end());
  return out;
}

}  // namespace tw::net
