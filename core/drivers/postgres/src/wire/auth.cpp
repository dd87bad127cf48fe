/*
 * Computes the client's side of a SCRAM-SHA-256 exchange and the older MD5 password answer;
 * sending and receiving are left to the caller. The calls have a fixed order: choose settles
 * mechanism and nonce, client_first records its text, client_final checks the server's reply and
 * derives the proof and the server key, and verify_server_final uses that key to check the
 * server's signature. first_bare_ and auth_message_ carry the signed text from step to step
 * exactly as it was sent, since one changed byte would break both signatures. A step taken too
 * early gives an "out of order" error.
 */
#include "auth.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <charconv>

#include "tw/net/base64.hpp"

namespace tw::postgres::wire {
namespace {

constexpr std::size_t kKeyLen = 32;
using Key = std::array<std::uint8_t, kKeyLen>;

// Wipes a buffer when it goes out of scope.
template <class T>
struct Wiper {
  // This is a reference, so a Wiper has to be declared after its buffer: destruction runs in
  // reverse order, and the buffer must still exist when it is overwritten.
  T& buf;
  ~Wiper() { OPENSSL_cleanse(buf.data(), buf.size()); }
};

bool hmac_sha256(std::span<const std::uint8_t> key, std::string_view data, Key& out) {
  unsigned int len = 0;
  return HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(),
              &len) != nullptr &&
         len == kKeyLen;
}

// A printable nonce: base64 of 18 random bytes (no ',' in the alphabet).
std::optional<std::string> random_nonce() {
  // 18 is a multiple of 3, so the base64 text is exactly 24 characters with no padding.
  std::array<std::uint8_t, 18> raw{};
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return std::nullopt;
  return net::base64_encode(raw);
}

// Splits "a=x,b=y,..." into attributes; each must be one letter, '=' and a value.
std::optional<std::vector<std::pair<char, std::string_view>>> split_attributes(std::string_view s) {
  std::vector<std::pair<char, std::string_view>> out;
  while (true) {
    // Only the '=' right after the letter separates, so base64 padding inside a value survives:
    // "s=QQ==" gives 's' and "QQ==". An empty value is accepted, but a trailing comma leaves an
    // empty part and fails the whole text. The views point into the caller's string.
    auto comma = s.find(',');
    std::string_view part = s.substr(0, comma);
    if (part.size() < 2 || part[1] != '=') return std::nullopt;
    out.emplace_back(part[0], part.substr(2));
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return out;
}

bool printable_nonce(std::string_view n) {
  for (char c : n) {
    if (c < 0x21 || c > 0x7e || c == ',') return false;
  }
  return !n.empty();
}

}  // namespace

ScramClient::ScramClient(Binding binding, std::optional<std::vector<std::uint8_t>> binding_data,
                         std::string nonce)
    : binding_(binding), binding_data_(std::move(binding_data)), nonce_(std::move(nonce)) {}

ScramClient::ScramClient(ScramClient&& other) noexcept
    : binding_(other.binding_),
      binding_data_(std::move(other.binding_data_)),
      nonce_(std::move(other.nonce_)),
      first_bare_(std::move(other.first_bare_)),
      auth_message_(std::move(other.auth_message_)),
      server_key_(other.server_key_),
      have_server_key_(other.have_server_key_) {
  // The key array is copied, not moved, so the source is wiped to leave a single holder. With its
  // flag cleared, the source also refuses verify_server_final.
  other.wipe();
}

ScramClient::~ScramClient() {
  wipe();
}

void ScramClient::wipe() noexcept {
  OPENSSL_cleanse(server_key_.data(), server_key_.size());
  // Clearing the flag together with the bytes keeps a wiped key from being used as if it were an
  // all-zero one.
  have_server_key_ = false;
}

std::optional<ScramClient> ScramClient::choose(
    std::span<const std::string_view> mechanisms,
    std::optional<std::vector<std::uint8_t>> binding_data, std::optional<std::string> nonce) {
  bool plus = false, plain = false;
  for (auto m : mechanisms) {
    if (m == kScramSha256Plus) plus = true;
    if (m == kScramSha256) plain = true;
  }
  // Empty binding data counts as none; otherwise the -PLUS mechanism could be chosen with nothing
  // to bind to.
  if (binding_data && binding_data->empty()) binding_data.reset();
  Binding b;
  if (plus && binding_data) {
    b = Binding::ServerEndPoint;
  } else if (plain) {
    // Reached when -PLUS was not offered or there is nothing to bind. With binding data at hand
    // the header says "y", so a server that did offer -PLUS can tell that its list was changed on
    // the way.
    b = binding_data ? Binding::Unrequested : Binding::None;
  } else {
    return std::nullopt;
  }
  if (!nonce) {
    nonce = random_nonce();
    if (!nonce) return std::nullopt;
  }
  // client_final appends binding_data_ whenever it is set. Left in place under a "y" header, it
  // would put bytes into "c=" that the server does not expect.
  if (b != Binding::ServerEndPoint) binding_data.reset();
  return ScramClient(b, std::move(binding_data), std::move(*nonce));
}

std::string ScramClient::gs2_header() const {
  switch (binding_) {
    case Binding::None:
      return "n,,";
    case Binding::Unrequested:
      return "y,,";
    case Binding::ServerEndPoint:
      return "p=tls-server-end-point,,";
  }
  return "n,,";
}

std::string ScramClient::client_first(std::string_view user) {
  // Stored without the gs2 header, because the signed text begins with this bare part; the header
  // is covered separately through "c=".
  first_bare_ = "n=" + std::string(user) + ",r=" + nonce_;
  return gs2_header() + first_bare_;
}

std::expected<SecretBuffer, std::string> ScramClient::client_final(std::string_view server_first,
                                                                   std::string_view password,
                                                                   std::uint32_t max_iterations) {
  auto attrs = split_attributes(server_first);
  if (!attrs || attrs->size() < 3 || (*attrs)[0].first != 'r' || (*attrs)[1].first != 's' ||
      (*attrs)[2].first != 'i') {
    return std::unexpected(std::string("invalid SCRAM server-first-message"));
  }
  // Attributes after the first three are optional extensions and are passed over, except 'm',
  // which marks one that the client must understand.
  for (std::size_t i = 3; i < attrs->size(); ++i) {
    if ((*attrs)[i].first == 'm') {
      return std::unexpected(std::string("unsupported SCRAM mandatory extension"));
    }
  }
  std::string_view nonce = (*attrs)[0].second;
  // The server has to repeat our nonce and add to it. With "abc" sent, "abcXYZ" passes, while
  // "abc" alone and "abXYZ" are refused.
  if (!nonce.starts_with(nonce_) || nonce.size() == nonce_.size() || !printable_nonce(nonce)) {
    return std::unexpected(std::string("invalid SCRAM nonce"));
  }
  auto salt = net::base64_decode((*attrs)[1].second);
  if (!salt || salt->empty()) return std::unexpected(std::string("invalid SCRAM salt"));
  std::string_view iter_text = (*attrs)[2].second;
  std::uint32_t iterations = 0;
  auto [p, ec] = std::from_chars(iter_text.data(), iter_text.data() + iter_text.size(), iterations);
  // from_chars stops at the first character that is no digit, so "4096x" parses as 4096 and only
  // the end-pointer check catches it. A number too large for 32 bits sets ec.
  if (ec != std::errc() || p != iter_text.data() + iter_text.size() || iterations == 0) {
    return std::unexpected(std::string("invalid SCRAM iteration count"));
  }
  // The server picks this number and the derivation below runs its loop that many times without
  // suspending, so the limit bounds how long the calling thread can be held.
  if (iterations > max_iterations) {
    return std::unexpected("SCRAM iteration count " + std::to_string(iterations) +
                           " above the limit of " + std::to_string(max_iterations));
  }

  // "c=" repeats the header sent in client_first, followed by the certificate hash when bound.
  // Without binding, "n,," becomes "c=biws".
  std::string cbind = gs2_header();
  std::vector<std::uint8_t> cbind_input(cbind.begin(), cbind.end());
  if (binding_data_)
    cbind_input.insert(cbind_input.end(), binding_data_->begin(), binding_data_->end());
  std::string without_proof = "c=" + net::base64_encode(cbind_input) + ",r=" + std::string(nonce);
  if (first_bare_.empty()) return std::unexpected(std::string("SCRAM exchange out of order"));
  auth_message_ = first_bare_ + "," + std::string(server_first) + "," + without_proof;

  Key salted{}, client_key{}, stored_key{}, client_sig{}, proof{};
  // The wipers stand before the first derivation, so the error returns below clear the
  // intermediate keys as well.
  Wiper<Key> w1{salted}, w2{client_key}, w3{stored_key}, w4{client_sig}, w5{proof};
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt->data(),
                        static_cast<int>(salt->size()), static_cast<int>(iterations), EVP_sha256(),
                        kKeyLen, salted.data()) != 1 ||
      !hmac_sha256(salted, "Client Key", client_key) ||
      !hmac_sha256(salted, "Server Key", server_key_)) {
    return std::unexpected(std::string("SCRAM key derivation failed"));
  }
  have_server_key_ = true;
  if (SHA256(client_key.data(), client_key.size(), stored_key.data()) == nullptr ||
      !hmac_sha256(stored_key, auth_message_, client_sig)) {
    return std::unexpected(std::string("SCRAM key derivation failed"));
  }
  // The server knows stored_key, computes the same signature, and XORs it out of the proof to get
  // client_key back, whose hash it then compares with stored_key.
  for (std::size_t i = 0; i < kKeyLen; ++i) proof[i] = client_key[i] ^ client_sig[i];

  // The proof travels base64-encoded; encode into a buffer that is wiped afterwards.
  std::string proof_b64 = net::base64_encode(proof);
  // The capacity is exact: the text without proof, 3 characters for ",p=", and the encoded proof.
  SecretBuffer out(without_proof.size() + 3 + proof_b64.size());
  bool ok = out.append(without_proof) && out.append(",p=") && out.append(proof_b64);
  OPENSSL_cleanse(proof_b64.data(), proof_b64.size());
  if (!ok) return std::unexpected(std::string("SCRAM message too long"));
  return out;
}

std::expected<void, std::string> ScramClient::verify_server_final(std::string_view server_final) {
  if (!have_server_key_) return std::unexpected(std::string("SCRAM exchange out of order"));
  auto attrs = split_attributes(server_final);
  if (!attrs || attrs->empty()) {
    return std::unexpected(std::string("invalid SCRAM server-final-message"));
  }
  if ((*attrs)[0].first == 'e') {
    return std::unexpected("SCRAM server error: " + std::string((*attrs)[0].second));
  }
  if ((*attrs)[0].first != 'v') {
    return std::unexpected(std::string("invalid SCRAM server-final-message"));
  }
  auto sig = net::base64_decode((*attrs)[0].second);
  Key expected{};
  Wiper<Key> w{expected};
  bool ok = hmac_sha256(server_key_, auth_message_, expected);
  // The key is wiped before the outcome is looked at, so it is gone on success and failure alike,
  // and a second call is turned away by the flag.
  wipe();
  if (!ok) return std::unexpected(std::string("SCRAM key derivation failed"));
  // The length is checked first because CRYPTO_memcmp reads kKeyLen bytes from both sides; its run
  // time does not depend on where they differ.
  if (!sig || sig->size() != kKeyLen || CRYPTO_memcmp(sig->data(), expected.data(), kKeyLen) != 0) {
    return std::unexpected(std::string("SCRAM server signature does not match"));
  }
  return {};
}

// An empty buffer is the sign of failure. A successful result has 35 characters: "md5" and 32 hex
// digits.
SecretBuffer md5_password(std::string_view password, std::string_view user,
                          std::span<const std::uint8_t> salt) {
  // Hashing a and then b gives the digest of the two joined, without building a buffer that holds
  // the password and the user name together.
  auto md5_hex = [](std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                    std::array<char, 32>& hex) {
    std::array<unsigned char, 16> digest{};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned int len = 0;
    bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1 &&
              EVP_DigestUpdate(ctx, a.data(), a.size()) == 1 &&
              EVP_DigestUpdate(ctx, b.data(), b.size()) == 1 &&
              EVP_DigestFinal_ex(ctx, digest.data(), &len) == 1;
    EVP_MD_CTX_free(ctx);
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < 16; ++i) {
      hex[2 * i] = kHex[digest[i] >> 4];
      hex[2 * i + 1] = kHex[digest[i] & 15];
    }
    OPENSSL_cleanse(digest.data(), digest.size());
    return ok;
  };
  auto bytes = [](std::string_view s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  std::array<char, 32> inner{}, outer{};
  Wiper<std::array<char, 32>> w1{inner}, w2{outer};
  SecretBuffer out(3 + 32);
  if (!md5_hex(bytes(password), bytes(user), inner)) return out;
  // The second round takes the 32 hex characters of the first, not its 16 raw bytes; the server
  // stores the hash in that form.
  if (!md5_hex(bytes(std::string_view(inner.data(), inner.size())), salt, outer)) return out;
  out.append("md5");
  out.append(std::string_view(outer.data(), outer.size()));
  return out;
}

}  // namespace tw::postgres::wire
