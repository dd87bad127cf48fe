#pragma once

// TCP connect with a time limit per address, and a time limit for any asynchronous step.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <string>

#include "tw/core/error.hpp"

namespace tw::net {

// Runs `op` and gives it `limit` to finish: true when it finished in time, false when the time
// ran out first, in which case `op` was cancelled (its I/O objects then hold no pending work,
// but may be unusable, a TLS stream in particular). `op` must not throw.
asio::awaitable<bool> complete_within(asio::awaitable<void> op,
                                      std::chrono::steady_clock::duration limit);

// Resolves `host` and tries its addresses in order, each for at most `timeout_per_address`.
// The socket of the first address that accepts, with TCP_NODELAY set; otherwise a
// TransportFailed error whose message is the reason of the last attempt ("Connection refused",
// "connection timed out") or of the resolver.
asio::awaitable<Result<asio::ip::tcp::socket>> connect_tcp(
    std::string host, std::uint16_t port, std::chrono::steady_clock::duration timeout_per_address);

}  // namespace tw::net
