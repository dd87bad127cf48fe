#include "windows_root_store.hpp"

#ifdef _WIN32

#include <windows.h>
// wincrypt.h needs the types of windows.h first.
#include <wincrypt.h>

#include <cstring>
#include <memory>
#include <system_error>

#include "tw/core/platform.hpp"

namespace tw::net {
namespace {

struct StoreCloser {
  void operator()(HCERTSTORE store) const noexcept { CertCloseStore(store, 0); }
};
using StorePtr = std::unique_ptr<void, StoreCloser>;

// Valid for every use, or for server authentication among others. The usages are those of the
// certificate's extension narrowed by the store's property, as CertGetEnhancedKeyUsage combines
// them: no usage at all means every use (the call says so with CRYPT_E_NOT_FOUND), an empty list
// without that error means no use.
bool valid_for_server_auth(PCCERT_CONTEXT cert) {
  DWORD size = 0;
  SetLastError(ERROR_SUCCESS);
  if (!CertGetEnhancedKeyUsage(cert, 0, nullptr, &size)) {
    return GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
  }
  std::vector<std::uint64_t> buf((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
  auto* usage = reinterpret_cast<PCERT_ENHKEY_USAGE>(buf.data());
  SetLastError(ERROR_SUCCESS);
  if (!CertGetEnhancedKeyUsage(cert, 0, usage, &size)) {
    return GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
  }
  if (usage->cUsageIdentifier == 0) {
    return GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
  }
  for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
    if (std::strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_SERVER_AUTH) == 0) return true;
  }
  return false;
}

}  // namespace

void append_windows_root_store(std::vector<std::vector<std::uint8_t>>& certificates,
                               std::vector<std::string>& errors) {
  struct Location {
    DWORD flag;
    const char* name;
  };
  const Location locations[] = {
      {CERT_SYSTEM_STORE_CURRENT_USER, "the current user's ROOT certificate store"},
      {CERT_SYSTEM_STORE_LOCAL_MACHINE, "the local machine's ROOT certificate store"},
  };
  for (const auto& location : locations) {
    StorePtr store(CertOpenStore(
        CERT_STORE_PROV_SYSTEM_W, 0, 0,
        location.flag | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG, L"ROOT"));
    if (!store) {
      const auto err = static_cast<int>(GetLastError());
      errors.push_back(std::string(location.name) + ": " +
                       platform::system_message(std::error_code(err, std::system_category())));
      continue;
    }
    for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store.get(), nullptr); cert != nullptr;
         cert = CertEnumCertificatesInStore(store.get(), cert)) {
      if ((cert->dwCertEncodingType & X509_ASN_ENCODING) == 0) continue;
      if (!valid_for_server_auth(cert)) continue;
      certificates.emplace_back(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded);
    }
  }
}

}  // namespace tw::net

#endif
