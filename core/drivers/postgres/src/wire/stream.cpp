/*
 * Moves the wire client's bytes over a TCP socket or through memory buffers behind one coroutine
 * interface. Socket errors return as values, with an orderly end by the peer kept apart from other
 * failures.
 */
#include "stream.hpp"

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cstring>

#include "tw/net/error_text.hpp"

namespace tw::postgres::wire {
namespace {

StreamError to_stream_error(const std::error_code& ec) {
  if (ec == asio::error::eof) return StreamError{true, "end of stream"};
  return StreamError{false, net::error_text(ec)};
}

}  // namespace

asio::awaitable<std::expected<std::size_t, StreamError>> PlainStream::read_some(
    std::span<std::uint8_t> buf) {
  // May return fewer bytes than `buf` holds, so a caller that needs a whole message must loop.
  auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buf.data(), buf.size()), kTuple);
  if (ec) co_return std::unexpected(to_stream_error(ec));
  co_return n;
}

asio::awaitable<std::expected<void, StreamError>> PlainStream::write_all(
    std::span<const std::uint8_t> data) {
  // Repeats partial writes until all is sent; after an error, part of `data` may already have gone
  // out.
  auto [ec, n] =
      co_await asio::async_write(socket_, asio::buffer(data.data(), data.size()), kTuple);
  (void)n;
  if (ec) co_return std::unexpected(to_stream_error(ec));
  co_return std::expected<void, StreamError>{};
}

asio::awaitable<void> PlainStream::shutdown() {
  std::error_code ignored;
  // Shutdown fails if the peer is already gone; ignoring that lets the close still run.
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  co_return;
}

asio::awaitable<std::expected<std::size_t, StreamError>> MemoryStream::read_some(
    std::span<std::uint8_t> buf) {
  if (pos_ >= input_.size()) co_return std::unexpected(StreamError{true, "end of stream"});
  // With 10 bytes of input, a chunk of 4 and a large buffer, reads give 4, 4 and 2, then closed.
  std::size_t n = std::min({buf.size(), chunk_, input_.size() - pos_});
  std::memcpy(buf.data(), input_.data() + pos_, n);
  pos_ += n;
  co_return n;
}

asio::awaitable<std::expected<void, StreamError>> MemoryStream::write_all(
    std::span<const std::uint8_t> data) {
  written_.insert(written_.end(), data.begin(), data.end());
  co_return std::expected<void, StreamError>{};
}

asio::awaitable<void> MemoryStream::shutdown() {
  co_return;
}

}  // namespace tw::postgres::wire
