// PlayReview: a look at how the store's decks play, asked for from the download's events. A
// deck that reads where nothing has arrived (its first bytes, or a jump) plays by its reads, and
// the link arbiter learns of it only when its reader is reviewed: its own download has no event
// to carry that before its first bytes arrive, and the client's worker reviews once a second,
// while the downloads of tracks nobody plays take the link. Their events carry the review
// instead, at most one per interval, so that a deck that has begun to play is counted within a
// fraction of a round trip and the preloads are held from then on.
//
// The store owns it and the loads it starts share it. soon() runs on the request layer's
// threads with no lock held; the review it calls takes the store lock.
#ifndef CRATEWAY_STORE_PLAY_REVIEW_H
#define CRATEWAY_STORE_PLAY_REVIEW_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

namespace crateway {

class PlayReview {
 public:
  static constexpr uint64_t kIntervalMs = 100;

  explicit PlayReview(std::function<void()> review) : review_(std::move(review)) {}
  PlayReview(const PlayReview&) = delete;
  PlayReview& operator=(const PlayReview&) = delete;

  // Reviews the plays unless the last review was less than an interval ago (on the process
  // clock). Threads that come at once do not wait: one of them reviews.
  void soon();

 private:
  static constexpr uint64_t kNever = UINT64_MAX;

  const std::function<void()> review_;
  std::atomic<uint64_t> last_ms_{kNever};
};

}  // namespace crateway

#endif  // CRATEWAY_STORE_PLAY_REVIEW_H
