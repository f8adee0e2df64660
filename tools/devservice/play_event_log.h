// PlayEventLog: the play events that clients posted and the service accepted, in arrival order.
// The event endpoint checks and adds them on answer threads; tests and the "_test" listing read
// them. Guarded by mutex_.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_PLAY_EVENT_LOG_H
#define CRATEWAY_TOOLS_DEVSERVICE_PLAY_EVENT_LOG_H

#include <mutex>
#include <string>
#include <vector>

namespace crateway::devservice {

class PlayEventLog {
 public:
  // Keeps body when it is a valid play event: a JSON object with the integers "item_id",
  // "play_timestamp", "play_time_seconds", the texts "device_id", "client_id",
  // "client_version", "sdk_version", "stream_quality", "offline" 0 or 1, and "heatmap" a text
  // holding a bracketed list of one or more non-negative integers ("[0,3,1]"). Otherwise keeps
  // nothing and returns why, for the 400 answer; "" when accepted.
  std::string add(const std::string& body);

  std::vector<std::string> events() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;  // guarded by mutex_
};

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_PLAY_EVENT_LOG_H
