#pragma once

// Password authentication: SCRAM-SHA-256 (RFC 5802, RFC 7677) with optional
// tls-server-end-point channel binding (RFC 5929), and the MD5 password hash.
//
// Every buffer derived from the password (salted password, keys, proof, hashes) is overwritten
// when it is no longer needed and when the object is destroyed.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tw/core/secret.hpp"

namespace tw::postgres::wire {

inline constexpr std::string_view kScramSha256 = "SCRAM-SHA-256";
inline constexpr std::string_view kScramSha256Plus = "SCRAM-SHA-256-PLUS";

class ScramClient {
 public:
  enum class Binding : std::uint8_t {
    None,            // "n": the client cannot bind (plain connection)
    Unrequested,     // "y": the client could bind but the server offered no -PLUS mechanism
    ServerEndPoint,  // "p=tls-server-end-point": bound to the server certificate
  };

  // Chooses the mechanism from the server's list: SCRAM-SHA-256-PLUS when it is offered and
  // `binding_data` is given, else SCRAM-SHA-256. Nothing when neither fits.
  // `nonce` is for tests; normally a random one is made.
  static std::optional<ScramClient> choose(std::span<const std::string_view> mechanisms,
                                           std::optional<std::vector<std::uint8_t>> binding_data,
                                           std::optional<std::string> nonce = std::nullopt);

  ScramClient(const ScramClient&) = delete;
  ScramClient& operator=(const ScramClient&) = delete;
  ScramClient(ScramClient&& other) noexcept;
  ScramClient& operator=(ScramClient&&) = delete;
  ~ScramClient();

  std::string_view mechanism() const {
    return binding_ == Binding::ServerEndPoint ? kScramSha256Plus : kScramSha256;
  }
  Binding binding() const { return binding_; }
  // client-first-message: gs2 header, "n=<user>,r=<nonce>". PostgreSQL takes the user name
  // from the start-up message and expects it empty here.
  std::string client_first(std::string_view user = {});

  // Takes server-first-message and gives client-final-message (which carries the proof, so it
  // comes in a secret buffer). The error text says what was wrong.
  std::expected<SecretBuffer, std::string> client_final(std::string_view server_first,
                                                        std::string_view password,
                                                        std::uint32_t max_iterations);

  // Checks server-final-message: the server's signature must match.
  std::expected<void, std::string> verify_server_final(std::string_view server_final);

 private:
  ScramClient(Binding binding, std::optional<std::vector<std::uint8_t>> binding_data,
              std::string nonce);
  std::string gs2_header() const;
  void wipe() noexcept;

  Binding binding_;
  std::optional<std::vector<std::uint8_t>> binding_data_;
  std::string nonce_;
  std::string first_bare_;
  std::string auth_message_;
  std::array<std::uint8_t, 32> server_key_{};
  bool have_server_key_ = false;
};

// "md5" followed by the hex MD5 of (hex MD5 of password and user) and the salt.
SecretBuffer md5_password(std::string_view password, std::string_view user,
                          std::span<const std::uint8_t> salt);

}  // namespace tw::postgres::wire
