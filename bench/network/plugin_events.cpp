// PluginEvents: see plugin_events.h.
#include "plugin_events.h"

namespace crateway::network_bench {

// Turns the plug-in's callbacks into waits with a time limit. The host takes a watch from
// watch_track or watch_query and passes its address as user data; on_track or on_result writes the
// time and code through that pointer and wakes the waits. Statuses carry no user data, so they
// collect in a list and are found by position. attach has to come before the operations whose
// reports are awaited.
PluginEvents& PluginEvents::instance() {
  static PluginEvents events;
  return events;
}

void PluginEvents::attach(const PluginLibrary& plugin, int32_t slot) {
  plugin.setCallbacks(slot, &on_status, &on_result, &on_track);
}

size_t PluginEvents::status_count() {
  const std::lock_guard<std::mutex> hold(mutex_);
  return statuses_.size();
}

// Take seen from status_count() before starting the operation: with 3 statuses logged, the scan
// starts at index 3, so an earlier status of the same code cannot match. Returns a copy, since the
// list may reallocate once the lock is released, or nothing on timeout.
std::optional<Status> PluginEvents::wait_status(size_t seen, int32_t code,
                                                std::chrono::seconds limit) {
  std::unique_lock<std::mutex> hold(mutex_);
  std::optional<Status> found;
  changed_.wait_for(hold, limit, [&] {
    for (size_t i = seen; i < statuses_.size(); ++i) {
      if (statuses_[i].code == code) {
        found = statuses_[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

TrackWatch* PluginEvents::watch_track() {
  const std::lock_guard<std::mutex> hold(mutex_);
  // Each watch is allocated on its own, so its address stays valid as the vector grows, and none
  // is removed, so a late callback still finds its watch.
  tracks_.push_back(std::make_unique<TrackWatch>());
  return tracks_.back().get();
}

bool PluginEvents::wait_first_readable(TrackWatch* watch, std::chrono::seconds limit) {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, limit, [&] {
    // An end code also stops the wait, so a load that fails before any readable byte returns false
    // at once instead of using up the limit.
    return watch->first_readable != Clock::time_point{} || watch->end_code != -1;
  }) && watch->first_readable != Clock::time_point{};
}

bool PluginEvents::wait_track_complete(TrackWatch* watch, std::chrono::seconds limit) {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, limit, [&] { return watch->end_code != -1; }) &&
         watch->end_code == CRATEWAY_LOAD_COMPLETE;
}

QueryWatch* PluginEvents::watch_query() {
  const std::lock_guard<std::mutex> hold(mutex_);
  queries_.push_back(std::make_unique<QueryWatch>());
  return queries_.back().get();
}

bool PluginEvents::wait_query(QueryWatch* watch, std::chrono::seconds limit) {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, limit, [&] { return watch->code != -1; }) &&
         watch->code == CRATEWAY_RESULT_OK;
}

void PluginEvents::on_status(int32_t, int32_t code, const char* text) {
  PluginEvents& events = instance();
  const Clock::time_point now = Clock::now();
  {
    const std::lock_guard<std::mutex> hold(events.mutex_);
    events.statuses_.push_back({code, text != nullptr ? text : "", now});
  }
  events.changed_.notify_all();
}

void PluginEvents::on_result(int32_t, void* user_data, crateway_request*, int32_t code, const char*,
                             const char*, const char*, int32_t, int32_t, int32_t, int32_t) {
  if (user_data == nullptr) {
    return;
  }
  PluginEvents& events = instance();
  // Taken before the lock, so that waiting for the mutex does not lengthen the measured time.
  const Clock::time_point now = Clock::now();
  {
    const std::lock_guard<std::mutex> hold(events.mutex_);
    auto& watch = *static_cast<QueryWatch*>(user_data);
    watch.end = now;
    watch.code = code;
  }
  events.changed_.notify_all();
}

void PluginEvents::on_track(int32_t, void* user_data, int64_t, int32_t code, int32_t,
                            int32_t available, crateway_reader*) {
  if (user_data == nullptr) {
    return;
  }
  PluginEvents& events = instance();
  const Clock::time_point now = Clock::now();
  {
    const std::lock_guard<std::mutex> hold(events.mutex_);
    auto& watch = *static_cast<TrackWatch*>(user_data);
    // Completion counts too, for a track whose first report with readable bytes is its last. With
    // reports of 0 bytes, 4096 bytes and then completion, the second sets first_readable and the
    // third sets end.
    if ((code == CRATEWAY_LOAD_PROGRESS || code == CRATEWAY_LOAD_COMPLETE) && available > 0 &&
        watch.first_readable == Clock::time_point{}) {
      watch.first_readable = now;
    }
    if (code != CRATEWAY_LOAD_PROGRESS && watch.end_code == -1) {
      watch.end = now;
      watch.end_code = code;
    }
  }
  events.changed_.notify_all();
}

}  // namespace crateway::network_bench
