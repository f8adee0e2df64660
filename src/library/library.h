// The client's library facade: the part of a client that deals with stored tracks and play
// events for the logged-in user. The client creates it at start-up and destroys it at close;
// a login starts it for the user and a logout stops it.
//
// Thread safety: start and stop run on whichever thread completes or ends a login and are
// called without the client lock held, since they wait for threads that take it. started and
// the user id are atomics; the facade has no lock of its own.
#ifndef CRATEWAY_LIBRARY_LIBRARY_H
#define CRATEWAY_LIBRARY_LIBRARY_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace crateway {

class INetworking;
class Settings;
struct ClientState;

class Library {
 public:
  // Builds the logger from the settings; the user's objects are made by start().
  Library(Settings& settings, INetworking& request_layer, ClientState& client);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  void start(int64_t user_id, const std::string& user_folder);
  void stop();

  bool started() const { return started_.load(); }
  int64_t user_id() const { return user_id_.load(); }
  const std::shared_ptr<spdlog::logger>& logger() const { return logger_; }

 private:
  Settings& settings_;
  std::shared_ptr<spdlog::logger> logger_;
  INetworking& request_layer_;
  ClientState& client_;
  std::atomic<bool> started_{false};
  std::atomic<int64_t> user_id_{0};
};

}  // namespace crateway

#endif  // CRATEWAY_LIBRARY_LIBRARY_H
