#pragma once

// Windows only: a certificate placed in the current user's ROOT certificate store for one scope,
// for tests of the trust-store reader. Under Wine this needs nobody's consent; on Windows itself
// the system asks the user to confirm every new root, so the tests that use it run under Wine
// only (running_under_wine()).

#ifdef _WIN32

#include <windows.h>
// wincrypt.h needs the types of windows.h first.
#include <wincrypt.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tw::testing {

inline bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class ScopedRootCertificate {
 public:
  // `usages`, when given, are stored as the certificate's enhanced-key-usage property in the
  // store (an empty list: valid for no use), which narrows what its own extension says.
  explicit ScopedRootCertificate(const std::vector<std::uint8_t>& der,
                                 std::optional<std::vector<std::string>> usages = std::nullopt)
      : der_(der) {
    HCERTSTORE store = open();
    if (store == nullptr) return;
    PCCERT_CONTEXT cert = nullptr;
    if (CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der_.data(),
                                         static_cast<DWORD>(der_.size()),
                                         CERT_STORE_ADD_REPLACE_EXISTING, &cert)) {
      bool ok = true;
      if (usages) {
        std::vector<LPSTR> ids;
        for (auto& u : *usages) ids.push_back(u.data());
        CERT_ENHKEY_USAGE usage{static_cast<DWORD>(ids.size()), ids.data()};
        ok = CertSetEnhancedKeyUsage(cert, &usage) != 0;
      }
      CertFreeCertificateContext(cert);
      placed_ = ok;
    }
    placed_ = close(store) && placed_;
  }
  ~ScopedRootCertificate() {
    HCERTSTORE store = open();
    if (store == nullptr) return;
    PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der_.data(),
                                                         static_cast<DWORD>(der_.size()));
    if (wanted != nullptr) {
      PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                        CERT_FIND_EXISTING, wanted, nullptr);
      if (found != nullptr) CertDeleteCertificateFromStore(found);  // frees `found` as well
      CertFreeCertificateContext(wanted);
    }
    close(store);
  }
  ScopedRootCertificate(const ScopedRootCertificate&) = delete;
  ScopedRootCertificate& operator=(const ScopedRootCertificate&) = delete;

  // True when the certificate, with its usages when given, went into the store.
  bool placed() const { return placed_; }

 private:
  // Each change goes through a handle of its own, committed and closed at once: Wine keeps a
  // handle's view of the store in memory and writes all of it back when committing, so a handle
  // held open would later undo another's removal.
  static HCERTSTORE open() {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
  }
  static bool close(HCERTSTORE store) {
    const bool committed = CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr) != 0;
    CertCloseStore(store, 0);
    return committed;
  }

  std::vector<std::uint8_t> der_;
  bool placed_ = false;
};

}  // namespace tw::testing

#endif
