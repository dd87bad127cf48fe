#pragma once

// CancelRequest: asks the server, on a connection of its own, to stop what one backend is
// running.
//
// The server takes the request, signals the backend and closes the connection without an
// answer; once that close has been seen the signal has been sent. A backend that is idle then
// drops the signal when it reads its next command, so a statement sent after that point is never
// hit. A statement the signal reaches fails with SQLSTATE 57014. Whether the key matched is never
// told.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "protocol.hpp"

namespace tw::postgres::wire {

class TlsConnectorFactory;

struct BackendKeyData {
  std::int32_t process_id = 0;
  std::int32_t secret_key = 0;
};

// What a CancelRequest for one connection needs.
struct CancelTarget {
  // The address that connection reached; none for a connection over a stream given to it.
  std::optional<asio::ip::tcp::endpoint> endpoint;
  BackendKeyData key;
  // Set when that connection runs TLS: the request then goes over TLS too, checked as the
  // connection was, so that the key never crosses the network in clear text.
  std::shared_ptr<const TlsConnectorFactory> tls_factory;
  std::string host;  // the server name the TLS connector checks
};

enum class CancelOutcome : std::uint8_t {
  Delivered,  // the server read the request and closed the connection
  NotSent,    // nothing that could act reached the server (no address, connect or TLS failed)
  Unknown,    // the request may have reached the server, but its close was not seen in time
};

inline constexpr std::int32_t kCancelRequestCode = 80877102;

namespace frontend {
void cancel_request(Bytes& out, const BackendKeyData& key);
}

// Sends the request and waits for the server's close, within `limit` for the whole exchange.
asio::awaitable<CancelOutcome> send_cancel_request(CancelTarget target,
                                                   std::chrono::steady_clock::duration limit);

}  // namespace tw::postgres::wire
