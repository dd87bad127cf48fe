/*
 * Assembles PostgreSQL backend messages as byte vectors. Each builder fills a body in network byte
 * order and passes it to one framing function, which puts the type byte and length in front.
 * Finished messages can be joined into a single stream for a client to read, and a small runner
 * drives the client coroutine to its end.
 */
#pragma once

// Backend messages built by hand, for tests that play the server over a memory stream.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wire/protocol.hpp"

namespace tw::testing {

// Helpers of the component's tests, written in its own names.
using namespace tw::postgres::wire;

// The length field counts itself but not the type byte, hence the 4: a one-byte body gives length
// 5 and six bytes in all.
inline Bytes msg(char type, const Bytes& body) {
  Bytes out;
  out.push_back(static_cast<std::uint8_t>(type));
  append_be32(out, static_cast<std::uint32_t>(body.size() + 4));
  for (auto b : body) out.push_back(b);
  return out;
}

// Protocol strings end in a zero byte; pass false for data whose length is given some other way.
inline void put(Bytes& out, std::string_view s, bool nul = true) {
  for (char c : s) out.push_back(static_cast<std::uint8_t>(c));
  if (nul) out.push_back(0);
}

// Code 0 means authentication succeeded. The extra bytes follow without a terminator, so a salt or
// SASL data goes out exactly as given.
inline Bytes auth(std::int32_t code, std::string_view extra = {}) {
  Bytes body;
  append_be32(body, static_cast<std::uint32_t>(code));
  put(body, extra, false);
  return msg('R', body);
}

// Code 10 asks for SASL. The names are zero-terminated, and one more zero byte, an empty name,
// ends the list.
inline Bytes sasl_mechanisms(std::initializer_list<std::string_view> names) {
  Bytes body;
  append_be32(body, 10);
  for (auto n : names) put(body, n);
  body.push_back(0);
  return msg('R', body);
}

inline Bytes param_status(std::string_view name, std::string_view value) {
  Bytes body;
  put(body, name);
  put(body, value);
  return msg('S', body);
}

inline Bytes backend_key(std::int32_t pid, std::int32_t secret) {
  Bytes body;
  append_be32(body, static_cast<std::uint32_t>(pid));
  append_be32(body, static_cast<std::uint32_t>(secret));
  return msg('K', body);
}

// The status is 'I' for idle, 'T' inside a transaction and 'E' in a failed one.
inline Bytes ready(char status = 'I') {
  return msg('Z', {static_cast<std::uint8_t>(status)});
}

// Error ('E') and notice ('N') messages share this layout: a key byte and a zero-terminated value
// per field, then a single zero byte to end the list.
inline Bytes fields(char type, std::initializer_list<std::pair<char, std::string_view>> f) {
  Bytes body;
  for (const auto& [k, v] : f) {
    body.push_back(static_cast<std::uint8_t>(k));
    put(body, v);
  }
  body.push_back(0);
  return msg(type, body);
}

inline Bytes row_description(
    std::initializer_list<std::pair<std::string_view, std::uint32_t>> cols) {
  Bytes body;
  append_be16(body, static_cast<std::uint16_t>(cols.size()));
  for (const auto& [name, oid] : cols) {
    put(body, name);
    // Zero for both table OID and column number means the column does not come from a table.
    append_be32(body, 0);
    append_be16(body, 0);
    append_be32(body, oid);
    // All bits set reads as -1, here for a type size that varies and for no type modifier. The
    // final zero is the text format code.
    append_be16(body, 0xFFFF);
    append_be32(body, 0xFFFFFFFF);
    append_be16(body, 0);
  }
  return msg('T', body);
}

inline Bytes param_description(std::initializer_list<std::uint32_t> oids) {
  Bytes body;
  append_be16(body, static_cast<std::uint16_t>(oids.size()));
  for (auto o : oids) append_be32(body, o);
  return msg('t', body);
}

inline Bytes data_row(std::initializer_list<std::optional<std::string_view>> values) {
  Bytes body;
  append_be16(body, static_cast<std::uint16_t>(values.size()));
  for (const auto& v : values) {
    // NULL is length -1 with no bytes after it, while an empty string is length 0, so the two stay
    // distinct.
    if (!v) {
      append_be32(body, 0xFFFFFFFF);
      continue;
    }
    append_be32(body, static_cast<std::uint32_t>(v->size()));
    put(body, *v, false);
  }
  return msg('D', body);
}

inline Bytes command_complete(std::string_view tag) {
  Bytes body;
  put(body, tag);
  return msg('C', body);
}

inline Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) {
    for (auto b : p) out.push_back(b);
  }
  return out;
}

// A start-up that succeeds without a password.
inline Bytes startup_ok() {
  // ReadyForQuery has to come last, since it is what tells the client that start-up is over.
  return join({auth(0), param_status("standard_conforming_strings", "on"),
               param_status("server_version", "15.4"), backend_key(7, 9), ready('I')});
}

// Runs a coroutine on a private io_context until it finishes.
template <class T>
T run_local(asio::awaitable<T> task) {
  asio::io_context io;
  std::optional<T> out;
  // The lambda captures nothing and takes the task and the result slot as parameters, so the
  // coroutine frame does not depend on the closure. The optional lets T lack a default
  // constructor.
  auto wrap = [](asio::awaitable<T> t, std::optional<T>& o) -> asio::awaitable<void> {
    o.emplace(co_await std::move(t));
  };
  asio::co_spawn(io, wrap(std::move(task), out), asio::detached);
  io.run();
  return std::move(*out);
}

}  // namespace tw::testing
