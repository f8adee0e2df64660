// The recursive critical section of the library: the client lock, the asset store lock and each
// asset's mutex (shared between an asset and its load requests through a shared pointer, so it
// outlives an asset destroyed while a transfer still runs).
#ifndef CRATEWAY_OS_RECURSIVE_MUTEX_H
#define CRATEWAY_OS_RECURSIVE_MUTEX_H

#include <mutex>

namespace crateway::os {

class recursive_mutex {
 public:
  recursive_mutex() = default;
  recursive_mutex(const recursive_mutex&) = delete;
  recursive_mutex& operator=(const recursive_mutex&) = delete;

  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool try_lock() { return mutex_.try_lock(); }

  // Takes the mutex on construction and releases it on destruction unless it was released
  // early with unlock().
  class scoped_lock {
   public:
    explicit scoped_lock(recursive_mutex& mutex) : mutex_(&mutex) { mutex_->lock(); }
    ~scoped_lock() {
      if (held_) {
        mutex_->unlock();
      }
    }
    scoped_lock(const scoped_lock&) = delete;
    scoped_lock& operator=(const scoped_lock&) = delete;

    void unlock() {
      if (held_) {
        held_ = false;
        mutex_->unlock();
      }
    }
    void lock() {
      if (!held_) {
        mutex_->lock();
        held_ = true;
      }
    }

   private:
    recursive_mutex* mutex_;
    bool held_ = true;
  };

 private:
  std::recursive_mutex mutex_;
};

}  // namespace crateway::os

#endif  // CRATEWAY_OS_RECURSIVE_MUTEX_H
