// The host's callbacks and what they record: see host_recorder.h.
#include "host_harness/host_recorder.h"

namespace crateway::harness {
namespace {

// Turns the plug-in's callbacks into events that host code can wait for. attach registers three
// static functions, which reach the single recorder through instance() and append to one log per
// kind; the wait methods then search those logs. This helper keeps a null text apart from an empty
// one.
std::optional<std::string> copy_text(const char* text) {
  return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

}  // namespace

HostRecorder& HostRecorder::instance() {
  // Never destroyed: a callback may still arrive from a library thread during exit.
  static HostRecorder* const recorder = new HostRecorder();
  return *recorder;
}

int32_t HostRecorder::attach(const EntryPoints& plugin, int32_t slot) const {
  return plugin.setCallbacks(slot, &status_callback, &result_callback, &track_callback);
}

// The logs are emptied one after another, not in one step, so an event arriving meanwhile may
// survive or be dropped. Positions taken earlier no longer apply.
void HostRecorder::clear() {
  statuses_.clear();
  results_.clear();
  tracks_.clear();
}

// With `from` left at 0 an event recorded long ago matches at once; to wait for a new one, take
// the log's size before the action that causes it.
std::optional<StatusEvent> HostRecorder::wait_status(const EventLog<StatusEvent>::Match& match,
                                                     std::chrono::milliseconds limit,
                                                     size_t from) const {
  return statuses_.wait_for(match, limit, from);
}

std::optional<StatusEvent> HostRecorder::wait_status_code(int32_t slot, int32_t code,
                                                          size_t from) const {
  return wait_status([=](const StatusEvent& e) { return e.slot == slot && e.code == code; },
                     kPatience, from);
}

std::optional<ResultEvent> HostRecorder::wait_result(const EventLog<ResultEvent>::Match& match,
                                                     std::chrono::milliseconds limit,
                                                     size_t from) const {
  return results_.wait_for(match, limit, from);
}

std::optional<TrackEvent> HostRecorder::wait_track(const EventLog<TrackEvent>::Match& match,
                                                   std::chrono::milliseconds limit,
                                                   size_t from) const {
  return tracks_.wait_for(match, limit, from);
}

// A null text is stored as "", unlike the texts of a result. The time is taken before append runs
// the hook, so a slow hook doesn't shift it.
void HostRecorder::status_callback(int32_t slot, int32_t code, const char* text) {
  instance().statuses_.append(
      StatusEvent{slot, code, text != nullptr ? text : "", std::chrono::steady_clock::now()});
}

void HostRecorder::result_callback(int32_t slot, void* user_data, crateway_request* request,
                                   int32_t code, const char* body, const char* next,
                                   const char* previous, int32_t count, int32_t per_page,
                                   int32_t page, int32_t pages) {
  // Only the texts are copied; user_data and request are kept as the bare pointers received.
  instance().results_.append(ResultEvent{slot, user_data, request, code, copy_text(body),
                                         copy_text(next), copy_text(previous), count, per_page,
                                         page, pages, std::chrono::steady_clock::now()});
}

void HostRecorder::track_callback(int32_t slot, void* user_data, int64_t track_id, int32_t code,
                                  int32_t total, int32_t available, crateway_reader* reader) {
  // The reader is recorded as passed, and the recorder does not close it: that is left to the host
  // code that takes the event.
  instance().tracks_.append(TrackEvent{slot, user_data, track_id, code, total, available, reader,
                                       std::chrono::steady_clock::now()});
}

}  // namespace crateway::harness
