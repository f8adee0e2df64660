// Waiting for a slot's client from outside: until a condition on its state holds, or until every
// request it handed to the request layer has been answered. For tests whose next step needs the
// library's request threads to have finished (a worker tick's requests, a pending query). Polls
// under the client lock from the test's thread, in real time and bounded: it waits for threads,
// not for a timing rule.
#ifndef CRATEWAY_TESTS_SUPPORT_CLIENT_IDLE_H
#define CRATEWAY_TESTS_SUPPORT_CLIENT_IDLE_H

#include <chrono>
#include <cstdint>
#include <functional>

#include "client/client.h"

namespace crateway::testing {

// True once condition holds for the state of slot's client (checked with its lock held), false
// after `limit`. The slot must have a client throughout.
bool wait_for_client(int32_t slot, const std::function<bool(const ClientState&)>& condition,
                     std::chrono::milliseconds limit = std::chrono::seconds(20));

// True once the client of slot has no request in flight.
bool wait_until_idle(int32_t slot);

}  // namespace crateway::testing

#endif  // CRATEWAY_TESTS_SUPPORT_CLIENT_IDLE_H
