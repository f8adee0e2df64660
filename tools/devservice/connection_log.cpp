// ConnectionLog: see connection_log.h. Every method takes mutex_.
#include "connection_log.h"

namespace crateway::devservice {

// Numbers each accepted connection and keeps its record in a deque that later events find by id
// and update, under one lock. Ids are appended in ascending order and leave only at the front, so
// a record's position follows from its id without a search; an event for a record already dropped
// is ignored.
uint64_t ConnectionLog::opened() {
  std::lock_guard<std::mutex> lock(mutex_);
  AcceptedConnection connection;
  connection.id = ++last_id_;
  connection.open = true;
  entries_.push_back(connection);
  if (entries_.size() > kCapacity) {
    entries_.pop_front();
  }
  return connection.id;
}

void ConnectionLog::handshake_resumed(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (AcceptedConnection* connection = find(id)) {
    connection->tls_resumed = true;
  }
}

void ConnectionLog::request_received(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (AcceptedConnection* connection = find(id)) {
    ++connection->requests;
  }
}

void ConnectionLog::closed(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (AcceptedConnection* connection = find(id)) {
    connection->open = false;
  }
}

std::vector<AcceptedConnection> ConnectionLog::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

AcceptedConnection* ConnectionLog::find(uint64_t id) {
  if (entries_.empty() || id < entries_.front().id || id > entries_.back().id) {
    return nullptr;
  }
  // After 10,005 connections the front id is 6, so id 8 sits at index 2.
  return &entries_[static_cast<size_t>(id - entries_.front().id)];
}

}  // namespace crateway::devservice
