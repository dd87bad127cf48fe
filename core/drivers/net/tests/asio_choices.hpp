#pragma once

// What Asio chose for its internals, as one translation unit sees it. Asio picks some of them by
// macros that other headers define, so two units of one program can see different choices, and
// the linker then keeps one unit's copy of inline code that works on the other unit's objects.

// Asio before anything else: the asio-first unit must see Asio's choices with no other header
// in front of them.
#include <asio/detail/event.hpp>
#include <asio/detail/mutex.hpp>
#include <asio/detail/static_mutex.hpp>
#include <asio/detail/thread.hpp>
#include <asio/io_context.hpp>
#include <string>
#include <typeinfo>

namespace tw::net::testing {

// Internal linkage on purpose: each unit must answer with its own copy, not the one the linker
// kept.
namespace {
std::string asio_choices() {
  std::string s;
  for (const char* name :
       {typeid(asio::detail::thread).name(), typeid(asio::detail::mutex).name(),
        typeid(asio::detail::event).name(), typeid(asio::detail::static_mutex).name(),
        typeid(asio::detail::io_context_impl).name()}) {
    s += name;
    s += '\n';
  }
#if defined(ASIO_HAS_STD_ALIGNED_ALLOC)
  s += "aligned_alloc\n";
#endif
  return s;
}
}  // namespace

// asio_choices() of a unit that includes nothing before Asio (asio_first_unit.cpp).
std::string asio_choices_of_asio_first_unit();

}  // namespace tw::net::testing
