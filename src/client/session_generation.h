// SessionGeneration: the number of one login session of a client. A session begins when a
// login starts (a code grant, or a stored login resumed) and ends with a logout, a newer login
// or a login that fails; the token refresh that a 401 starts stays within it. Every request
// the client makes for a login carries the generation it was made in (requests.h), and its
// answer may act only while that generation is still the client's current one, so that nothing
// of one DJ's login reaches the next one on the same deck.
//
// A plain value: the client's current generation lives in its state, guarded by the client
// lock.
#ifndef CRATEWAY_CLIENT_SESSION_GENERATION_H
#define CRATEWAY_CLIENT_SESSION_GENERATION_H

#include <cstdint>

namespace crateway {

class SessionGeneration {
 public:
  SessionGeneration() = default;

  // The generation that follows this one.
  SessionGeneration next() const { return SessionGeneration(number_ + 1); }

  friend bool operator==(SessionGeneration a, SessionGeneration b) {
    return a.number_ == b.number_;
  }
  friend bool operator!=(SessionGeneration a, SessionGeneration b) { return !(a == b); }
  // Whether this generation began before other did.
  bool is_before(SessionGeneration other) const { return number_ < other.number_; }

 private:
  explicit SessionGeneration(uint64_t number) : number_(number) {}

  uint64_t number_ = 0;
};

}  // namespace crateway

#endif  // CRATEWAY_CLIENT_SESSION_GENERATION_H
