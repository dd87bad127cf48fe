#pragma once

// The call boundary of the C library: how text arguments are read, how every text reply is made
// (plain, JSON, the error object), the calling thread's last error, the traps that keep every
// internal fault inside the library, and the poisonable mutex behind the registries and sessions.

#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "tw/core/json.hpp"
#include "tw/core/platform.hpp"
#include "tw/core/secret.hpp"

namespace tw::ffi {

// Reply codes of the error object.
namespace code {
inline constexpr std::string_view kInvalidArgument = "invalid_argument";
inline constexpr std::string_view kNotFound = "not_found";
inline constexpr std::string_view kInternal = "internal";
inline constexpr std::string_view kQueryFailed = "query_failed";
inline constexpr std::string_view kIntrospectFailed = "introspect_failed";
inline constexpr std::string_view kExportFailed = "export_failed";
inline constexpr std::string_view kImportFailed = "import_failed";
inline constexpr std::string_view kInternalPanic = "internal_panic";
}  // namespace code

inline constexpr std::string_view kPanicMessage = "internal panic trapped at FFI boundary";

// A failed call: the reply code and the message.
struct CallError {
  std::string_view code;
  std::string message;
};
template <class T>
using CallResult = std::expected<T, CallError>;

inline std::unexpected<CallError> call_error(std::string_view code, std::string message) {
  return std::unexpected(CallError{code, std::move(message)});
}

// An internal check that failed: a bug, thrown so that the boundary traps it.
class InternalFault : public std::exception {
 public:
  explicit InternalFault(const char* what) : what_(what) {}
  const char* what() const noexcept override { return what_; }

 private:
  const char* what_;
};
inline void check(bool condition, const char* what) {
  if (!condition) throw InternalFault(what);
}

// ---- Arguments ------------------------------------------------------------------------------

// A copy of a text argument: NULL is the empty text; each maximal invalid UTF-8 subpart becomes
// one U+FFFD.
std::string read_text(const char* arg);

// An argument that is or may hold a password (a URL, a connection list), decoded as read_text
// does straight into a secret buffer (no other copy is made); none when it is empty.
std::optional<SecretBuffer> read_secret(const char* arg);

// ---- Replies --------------------------------------------------------------------------------

// A text reply being made piece by piece: bytes are read as UTF-8 on the way in (each maximal
// invalid subpart becomes U+FFFD, also when a sequence is split between two appends) and NUL
// bytes are dropped. Its memory becomes the reply itself, grown in place where the allocator can
// (large blocks are remapped, not copied), so a long reply is written once. Throws
// std::bad_alloc when memory runs out (the trap answers then).
class ReplyBuffer {
 public:
  explicit ReplyBuffer(std::size_t expected_size = 0);
  ReplyBuffer(const ReplyBuffer&) = delete;
  ReplyBuffer& operator=(const ReplyBuffer&) = delete;
  ~ReplyBuffer();

  void append(std::string_view bytes);
  // Makes room for `capacity` bytes in all, terminating NUL included (a hint: appends grow it).
  void reserve(std::size_t capacity);
  // The NUL-terminated reply, now the host's; the buffer is empty afterwards.
  char* release();

 private:
  void put(std::string_view valid);  // valid UTF-8; drops NUL bytes
  void put_bytes(const char* data, std::size_t n);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  char pending_[4] = {};  // the start of a character whose other bytes have not come yet
  std::size_t pending_size_ = 0;
};

// A text reply owned by the host: the text without its NUL bytes, with any invalid UTF-8 read as
// U+FFFD, NUL-terminated. Throws std::bad_alloc when memory runs out (the trap answers then).
char* to_c_string(std::string_view text);

// A JSON reply written with the compact writer straight into a ReplyBuffer: the writer fills a
// small piece, which `flush()` moves into the reply once it is long enough, so that a long reply
// is neither grown by copying nor copied once more at the end. Call `flush()` between values (a
// row, a record); the writer keeps its state in itself, not in the text, so emptying the piece
// is safe there.
class JsonReply {
 public:
  JsonReply() : writer_(piece_) {}
  JsonReply(const JsonReply&) = delete;
  JsonReply& operator=(const JsonReply&) = delete;

  json::JsonWriter& writer() { return writer_; }
  void flush() {
    if (piece_.size() >= kPiece) move_piece();
  }
  // The finished reply, now the host's.
  char* release() {
    move_piece();
    return reply_.release();
  }

 private:
  static constexpr std::size_t kPiece = std::size_t{64} << 10;
  void move_piece() {
    reply_.append(piece_);
    piece_.clear();
  }

  ReplyBuffer reply_;
  std::string piece_;
  json::JsonWriter writer_;
};

// A JSON reply written by `write(json::JsonWriter&)` with the compact writer.
template <class Write>
char* json_ok(Write&& write) {
  JsonReply reply;
  std::forward<Write>(write)(reply.writer());
  return reply.release();
}

// A JSON array reply of `records`, each written by its `write_json(json::JsonWriter&)`.
template <class Records>
char* json_list_ok(const Records& records) {
  JsonReply reply;
  json::JsonWriter& w = reply.writer();
  w.begin_array();
  for (const auto& record : records) {
    record.write_json(w);
    reply.flush();
  }
  w.end_array();
  return reply.release();
}

// The error object {"error":{"code":C,"message":M}}; the message becomes the thread's last error.
char* json_err(std::string_view reply_code, std::string_view message);
inline char* json_err(const CallError& e) {
  return json_err(e.code, e.message);
}

// ---- Last error -----------------------------------------------------------------------------

void set_last_error(std::string_view message);
const std::string& last_error();

// ---- Traps ----------------------------------------------------------------------------------

// The reply of a text call whose fault was trapped. When even that cannot be allocated,
// static_panic_reply(), which tw_string_free recognises and leaves alone.
char* panic_reply() noexcept;
char* static_panic_reply() noexcept;

// Runs the body of a text export: a fault gives the "internal_panic" error object.
template <class Body>
char* trap_text(Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
  }
  return panic_reply();
}

// Runs the body of a handle export: a fault gives 0 with the panic message as last error.
template <class Body>
std::uint64_t trap_handle(Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
  }
  try {
    set_last_error(kPanicMessage);
  } catch (...) {
  }
  return 0;
}

// Runs the body of an export without a reply: a fault is dropped, the last error left alone.
template <class Body>
void trap_void(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
  }
}

// ---- Poisonable locks -----------------------------------------------------------------------

// A reader-writer mutex that a fault leaving a locked section damages for good: the guard sees,
// when it is destroyed, that an exception is unwinding through it. Later lock attempts, shared or
// exclusive, are refused. Locking spins briefly before it blocks: the registries' sections last
// a fraction of a microsecond, far less than putting a thread to sleep and waking it.
class PoisonableMutex {
 public:
  template <bool Shared>
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : mutex_(std::exchange(other.mutex_, nullptr)), exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (mutex_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_) {
        mutex_->poisoned_.store(true, std::memory_order_release);
      }
      if constexpr (Shared) {
        mutex_->mutex_.unlock_shared();
      } else {
        mutex_->mutex_.unlock();
      }
    }

   private:
    friend class PoisonableMutex;
    explicit Guard(PoisonableMutex* m) : mutex_(m), exceptions_(std::uncaught_exceptions()) {}

    PoisonableMutex* mutex_;
    int exceptions_;
  };

  // The held lock, or none when the mutex is poisoned (it is then not held).
  std::optional<Guard<false>> lock() { return acquire<false>(); }
  std::optional<Guard<true>> lock_shared() { return acquire<true>(); }

  bool poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }

 private:
  friend struct RegistryTestAccess;

  template <bool Shared>
  std::optional<Guard<Shared>> acquire() {
    constexpr int kSpins = 64;
    bool held = false;
    for (int i = 0; i < kSpins && !held; ++i) {
      held = Shared ? mutex_.try_lock_shared() : mutex_.try_lock();
      if (!held) std::this_thread::yield();
    }
    if (!held) {
      if constexpr (Shared) {
        mutex_.lock_shared();
      } else {
        mutex_.lock();
      }
    }
    Guard<Shared> guard(this);
    if (poisoned()) {
      guard.exceptions_ = std::numeric_limits<int>::max();  // releases without poisoning again
      return std::nullopt;
    }
    return guard;
  }

  platform::SharedMutex mutex_;
  std::atomic<bool> poisoned_{false};
};

// A value reachable only through its poisonable lock: exclusively, or shared and read-only.
template <class T>
class Guarded {
 public:
  template <class Value, bool Shared>
  class BasicAccess {
   public:
    Value& operator*() const { return *value_; }
    Value* operator->() const { return value_; }

   private:
    friend class Guarded;
    BasicAccess(PoisonableMutex::Guard<Shared> guard, Value* value)
        : guard_(std::move(guard)), value_(value) {}

    PoisonableMutex::Guard<Shared> guard_;
    Value* value_;
  };
  using Access = BasicAccess<T, false>;
  using SharedAccess = BasicAccess<const T, true>;

  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  // Access for as long as the result lives, or none when the lock is poisoned.
  std::optional<Access> lock() {
    auto guard = mutex_.lock();
    if (!guard) return std::nullopt;
    return Access(std::move(*guard), &value_);
  }
  std::optional<SharedAccess> lock_shared() {
    auto guard = mutex_.lock_shared();
    if (!guard) return std::nullopt;
    return SharedAccess(std::move(*guard), &value_);
  }

 private:
  friend struct RegistryTestAccess;

  PoisonableMutex mutex_;
  T value_;
};

}  // namespace tw::ffi
