/*
 * Holds the state shared by the whole process and resolves handles against it. Lookups copy a
 * shared pointer under a registry's shared lock and release that lock on return, so what they
 * found stays alive even if its entry is removed. A session is then locked separately, after the
 * registry has been let go.
 */
#include "registry.hpp"

#include <atomic>
#include <mutex>

#include "tw/core/unicode.hpp"
#include "tw/net/runtime.hpp"

namespace tw::ffi {

namespace {

std::atomic<std::uint64_t> g_next_handle{1};

struct RuntimeState {
  std::once_flag once;
  asio::thread_pool* pool = nullptr;
  std::string failure;  // why it could not be built, kept for debugging
};
// Never destroyed, like the registries.
RuntimeState& runtime_state() {
  static auto* state = new RuntimeState();
  return *state;
}

}  // namespace

void RuntimeCell::build(const std::string* forced_failure) {
  RuntimeState& state = runtime_state();
  // The first caller settles the outcome for good. A failure is stored and the lambda returns
  // normally, so call_once counts it as done and never tries again; a forced failure has effect
  // only if it comes first.
  std::call_once(state.once, [&] {
    if (forced_failure != nullptr) {
      state.failure = *forced_failure;
      return;
    }
    auto pool = net::shared_runtime();
    if (pool) {
      state.pool = *pool;
    } else {
      state.failure = pool.error().message;
    }
  });
}

Result<asio::thread_pool*> RuntimeCell::get() {
  build(nullptr);
  // Read without a lock: call_once has returned, so the write made inside it is visible to every
  // thread.
  asio::thread_pool* pool = runtime_state().pool;
  if (pool == nullptr) return fail(ErrorCode::Internal, std::string(kRuntimeUnavailable));
  return pool;
}

std::uint64_t take_handle() noexcept {
  // Relaxed order is enough, since only the uniqueness of the number matters and no other data is
  // published through the counter.
  return g_next_handle.fetch_add(1, std::memory_order_relaxed);
}

// Never destroyed: host threads may still call in while the process exits.
Guarded<SessionMap>& sessions() {
  static auto* registry = new Guarded<SessionMap>();
  return *registry;
}

Guarded<ResultMap>& results() {
  static auto* registry = new Guarded<ResultMap>();
  return *registry;
}

std::shared_ptr<Session> get_session(std::uint64_t handle) {
  auto registry = sessions().lock_shared();
  if (!registry) return nullptr;
  auto it = (*registry)->find(handle);
  if (it == (*registry)->end()) return nullptr;
  return it->second;
}

CallResult<SessionLock> lock_session(std::uint64_t handle) {
  auto session = get_session(handle);
  if (!session) return call_error(code::kNotFound, std::string(kInvalidSession));
  auto access = session->lock();
  if (!access) return call_error(code::kInternal, std::string(kSessionPoisoned));
  // Moving the pointer leaves the session where it is on the heap, so the access taken from it
  // stays valid.
  return SessionLock{std::move(session), std::move(*access)};
}

std::string normalize_schema(const SessionState& session, std::string_view schema) {
  const std::string_view trimmed = unicode::trim(schema);
  if (!trimmed.empty()) return std::string(trimmed);
  switch (session.driver.kind()) {
    case DriverKind::Sqlite:
      return "main";
    case DriverKind::Postgres:
      return "public";
    case DriverKind::Redis:
      return session.database;
  }
  // Reached when the kind matches no case, as with a variant left without a value by an exception.
  throw InternalFault("unknown driver kind");
}

std::optional<std::string> sqlite_schema_to_name(const SessionState& session,
                                                 std::string_view schema) {
  if (session.driver.kind() != DriverKind::Sqlite) return std::nullopt;
  std::string normalized = normalize_schema(session, schema);
  // On SQLite a blank schema, "main" and " MAIN " all give none, while " temp " gives "temp".
  if (unicode::iequals_ascii(normalized, normalize_schema(session, {}))) return std::nullopt;
  return normalized;
}

Result<asio::thread_pool*> runtime() {
  return RuntimeCell::get();
}

CallResult<std::shared_ptr<const ColumnarResultSet>> find_result(std::uint64_t handle) {
  auto registry = results().lock_shared();
  if (!registry) return call_error(code::kInternal, std::string(kResultsPoisoned));
  auto it = (*registry)->find(handle);
  if (it == (*registry)->end()) return call_error(code::kNotFound, std::string(kInvalidResult));
  return it->second.result;
}

}  // namespace tw::ffi
