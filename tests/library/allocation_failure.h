// A switch that makes every allocation of the calling thread fail with std::bad_alloc while it
// is on, for tests of what a failed allocation leaves behind. A test executable that links
// allocation_failure.cpp has the global operator new and delete replaced by malloc and free
// with that switch in front; other threads and the switched-off state allocate as usual.
#ifndef CRATEWAY_TESTS_LIBRARY_ALLOCATION_FAILURE_H
#define CRATEWAY_TESTS_LIBRARY_ALLOCATION_FAILURE_H

namespace crateway::testing {

void fail_allocations_on_this_thread(bool fail);

}  // namespace crateway::testing

#endif  // CRATEWAY_TESTS_LIBRARY_ALLOCATION_FAILURE_H
