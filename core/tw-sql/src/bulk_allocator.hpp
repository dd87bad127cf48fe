#pragma once

// Memory for the lexer's token lists. A list of a large text is written once, front to back, and
// on fresh memory the first touch of every 4 KiB page can cost more than lexing the bytes that
// fill it; blocks of 2 MiB and more therefore come from mappings of their own that ask the kernel
// for transparent huge pages. Smaller blocks come from operator new.

#include <cstddef>
#include <new>

namespace tw::sql::detail {

void* bulk_allocate(std::size_t bytes);
void bulk_free(void* p, std::size_t bytes) noexcept;

template <class T>
struct BulkAllocator {
  using value_type = T;

  BulkAllocator() noexcept = default;
  template <class U>
  BulkAllocator(const BulkAllocator<U>&) noexcept {}  // NOLINT: rebinding is implicit

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(bulk_allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { bulk_free(p, n * sizeof(T)); }

  template <class U>
  friend bool operator==(const BulkAllocator&, const BulkAllocator<U>&) noexcept {
    return true;
  }
};

}  // namespace tw::sql::detail
