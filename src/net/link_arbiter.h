// LinkArbiter: who gets the link first, for the whole plug-in (the four slots share the
// machine's link). Every deck that plays tells it, through a Play, how many seconds of audio it
// can read ahead of its play position, or that it waits for bytes it has not got (its first
// ones, or those after a jump). While any playing deck is short (below the low mark) or waits,
// the arbiter holds the transfers of tracks nobody plays (preloads, locker additions), so that
// the playing decks get the whole link; once every playing deck is above the high mark it
// releases them, so nothing starves. The gap between the marks keeps a deck near one mark from
// switching the preloads on and off with every block. A transfer learns whether it is held
// through its TransferClass (transfer_class.h); a release wakes the transfers that watch the
// arbiter, as a raised cancel signal does.
//
// The store makes a Play for each deck that plays and reports to it from host and delivery
// threads; the transfer loop reads holding() for each piece of a background transfer's body.
// Threads and locks: any thread. mutex_ guards the plays and the wake-ups, which run under it
// (they only wake the loop); holding_ is also an atomic, so that reading it takes no lock.
#ifndef CRATEWAY_NET_LINK_ARBITER_H
#define CRATEWAY_NET_LINK_ARBITER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace crateway::net {

// Seconds of audio ahead of a playing deck's position.
struct LinkMarks {
  double low_seconds = 20;   // below it (or waiting), transfers nobody plays are held
  double high_seconds = 30;  // above it for every playing deck, they are released
};

class LinkArbiter {
 public:
  // The arbiter of the process, made at the first call.
  static std::shared_ptr<LinkArbiter> shared();

  explicit LinkArbiter(LinkMarks marks = {});
  LinkArbiter(const LinkArbiter&) = delete;
  LinkArbiter& operator=(const LinkArbiter&) = delete;

  // One playing deck's standing, counted while it lives. It starts waiting: a deck that begins
  // to play has nothing ahead until it is told otherwise.
  class Play {
   public:
    ~Play();
    Play(const Play&) = delete;
    Play& operator=(const Play&) = delete;

    // Seconds of audio readable ahead of the play position; a deck that can read to the end of
    // its track reports an infinite margin rather than the seconds left.
    void report_margin(double seconds);
    // The deck wants bytes it has not got: its first ones, or those after a jump.
    void report_waiting();

   private:
    friend class LinkArbiter;
    Play(std::shared_ptr<LinkArbiter> arbiter, uint64_t id)
        : arbiter_(std::move(arbiter)), id_(id) {}
    const std::shared_ptr<LinkArbiter> arbiter_;
    const uint64_t id_;
  };

  // A new playing deck (waiting, see Play). Throws std::bad_alloc.
  static std::unique_ptr<Play> play(const std::shared_ptr<LinkArbiter>& arbiter);

  // Whether transfers of tracks nobody plays are held now.
  bool holding() const { return holding_.load(std::memory_order_acquire); }
  // When the arbiter last released them (the process clock's milliseconds; 0 if never): until
  // then a held transfer had no chance to receive, which the stall rule of its load forgives.
  uint64_t released_ms() const { return released_ms_.load(std::memory_order_acquire); }

  // Keeps a wake-up registered for its own lifetime; it is called whenever the arbiter
  // releases, or a transfer's class starts or stops playing (TransferClass).
  class Watch {
   public:
    Watch() = default;
    Watch(const LinkArbiter& arbiter, uint64_t id) : arbiter_(&arbiter), id_(id) {}
    ~Watch();
    Watch(Watch&& other) noexcept;
    Watch& operator=(Watch&&) = delete;
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

   private:
    const LinkArbiter* arbiter_ = nullptr;
    uint64_t id_ = 0;
  };
  [[nodiscard]] Watch watch(std::function<void()> wake) const;

  // Calls every wake-up: something a held transfer waits for may have changed.
  void wake_watchers() const;

 private:
  // What a play last said: its margin, or that it waits.
  struct Standing {
    bool waiting = true;
    double margin_seconds = 0;
  };

  void report(uint64_t id, Standing standing);
  void forget(uint64_t id);
  void forget_watch(uint64_t id) const;
  // Holds or releases after a change of the plays. REQUIRES: mutex_ held.
  void decide_locked();

  const LinkMarks marks_;
  mutable std::mutex mutex_;
  std::map<uint64_t, Standing> plays_;                       // guarded by mutex_
  mutable std::map<uint64_t, std::function<void()>> wakes_;  // guarded by mutex_
  mutable uint64_t next_id_ = 1;                             // guarded by mutex_
  std::atomic<bool> holding_{false};                         // written under mutex_
  std::atomic<uint64_t> released_ms_{0};                     // written under mutex_
};

}  // namespace crateway::net

#endif  // CRATEWAY_NET_LINK_ARBITER_H
