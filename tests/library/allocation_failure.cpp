// The replaced global allocation functions; see allocation_failure.h. Every form that pairs
// with the plain operator delete is replaced, so that memory always returns to the allocator
// it came from (the sanitizer builds check that pairing).
#include "allocation_failure.h"

#include <cstdlib>
#include <new>

namespace crateway::testing {
namespace {

thread_local bool failing = false;

void* allocate(std::size_t size) {
  if (failing) {
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size != 0 ? size : 1)) {
    return memory;
  }
  throw std::bad_alloc();
}

void* allocate_or_null(std::size_t size) noexcept {
  return failing ? nullptr : std::malloc(size != 0 ? size : 1);
}

}  // namespace

void fail_allocations_on_this_thread(bool fail) {
  failing = fail;
}

}  // namespace crateway::testing

void* operator new(std::size_t size) {
  return crateway::testing::allocate(size);
}
void* operator new[](std::size_t size) {
  return crateway::testing::allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return crateway::testing::allocate_or_null(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return crateway::testing::allocate_or_null(size);
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete[](void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
