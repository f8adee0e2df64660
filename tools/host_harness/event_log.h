// EventLog: what a host was told, one kind of notification in arrival order, for code that
// waits for a notification from another thread. Notifications are appended on the library's
// threads (or inside the host's own calls) and read on the host's; every access takes the log's
// own mutex, and waiters sleep on its condition variable. A hook, if set, runs on the appending
// thread just before the event is appended, with no lock of the log held, for what must happen
// at the moment of the notification. A Cursor reads a log the way a host's event loop does:
// each notification once, in order, on one thread.
//
// Used by the host recorder (one log per callback) and by tests that stand in for one of the
// library's internal dispatchers.
#ifndef CRATEWAY_TOOLS_HOST_HARNESS_EVENT_LOG_H
#define CRATEWAY_TOOLS_HOST_HARNESS_EVENT_LOG_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace crateway::harness {

template <typename Event>
class EventLog {
 public:
  using Match = std::function<bool(const Event&)>;

  // An event with its position in the log (0 for the first since the last clear).
  struct Found {
    size_t position;
    Event event;
  };

  void append(Event event) {
    std::function<void(const Event&)> hook;
    {
      const std::lock_guard<std::mutex> hold(hook_mutex_);
      hook = hook_;
    }
    if (hook) {
      hook(event);
    }
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      events_.push_back(std::move(event));
    }
    changed_.notify_all();
  }

  // A hook must not block: it runs on the library's threads.
  void set_hook(std::function<void(const Event&)> hook) {
    const std::lock_guard<std::mutex> hold(hook_mutex_);
    hook_ = std::move(hook);
  }

  // Forgets every event and the hook: positions start at 0 again, so a Cursor must not outlive
  // a clear.
  void clear() {
    set_hook(nullptr);
    const std::lock_guard<std::mutex> hold(mutex_);
    events_.clear();
  }

  std::vector<Event> events() const {
    const std::lock_guard<std::mutex> hold(mutex_);
    return events_;
  }

  size_t size() const {
    const std::lock_guard<std::mutex> hold(mutex_);
    return events_.size();
  }

  // The first event at position `from` or later that matches, waiting (real time, bounded by
  // `limit`) until one arrives. Each event is looked at once however often the log changes, so
  // that a long download's progress does not make a waiter's work grow with its square.
  std::optional<Found> find(const Match& match, std::chrono::milliseconds limit,
                            size_t from = 0) const {
    std::unique_lock<std::mutex> hold(mutex_);
    std::optional<Found> found;
    size_t next = from;
    changed_.wait_for(hold, limit, [&] {
      for (; next < events_.size(); ++next) {
        if (match(events_[next])) {
          found = Found{next, events_[next]};
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::optional<Event> wait_for(const Match& match, std::chrono::milliseconds limit,
                                size_t from = 0) const {
    std::optional<Found> found = find(match, limit, from);
    return found ? std::optional<Event>(std::move(found->event)) : std::nullopt;
  }

  class Cursor {
   public:
    explicit Cursor(const EventLog& log) : log_(log) {}

    // The next event that matches, waiting up to `limit`; the events passed over on the way
    // are taken too (a host drops answers to questions it no longer waits for).
    std::optional<Event> next(const Match& match, std::chrono::milliseconds limit) {
      std::optional<Found> found = log_.find(match, limit, next_);
      if (!found) {
        return std::nullopt;
      }
      next_ = found->position + 1;
      return std::move(found->event);
    }

    std::optional<Event> next(std::chrono::milliseconds limit) {
      return next([](const Event&) { return true; }, limit);
    }

   private:
    const EventLog& log_;
    size_t next_ = 0;
  };

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
  // Apart from mutex_, so that a hook may itself look at the log.
  std::mutex hook_mutex_;
  std::function<void(const Event&)> hook_;
};

}  // namespace crateway::harness

#endif  // CRATEWAY_TOOLS_HOST_HARNESS_EVENT_LOG_H
