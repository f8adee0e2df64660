// PlayEventLog: see play_event_log.h.
#include "play_event_log.h"

#include <cmath>
#include <string_view>

#include "cjson_ptr.h"

namespace crateway::devservice {
namespace {

// "[n,n,...]" with at least one number. Checked by hand: a regular expression would recurse
// once per counter, and a long track has thousands.
bool is_bracketed_list(std::string_view text) {
  // The shortest list that can pass is "[0]", three characters.
  if (text.size() < 3 || text.front() != '[' || text.back() != ']') {
    return false;
  }
  // Tells whether the current number has a digit yet. A comma needs one before it, so "[,1]" and
  // "[1,,2]" fail, and the final return refuses "[1,]". Spaces and minus signs fail as well.
  bool digit_seen = false;
  for (char c : text.substr(1, text.size() - 2)) {
    if (c >= '0' && c <= '9') {
      digit_seen = true;
    } else if (c == ',' && digit_seen) {
      digit_seen = false;
    } else {
      return false;
    }
  }
  return digit_seen;
}

// cJSON holds numbers as doubles: the floor test refuses 1.5, and the bound stays just under 2^53,
// up to which a double holds every integer exactly. A missing member arrives as null, which
// cJSON_IsNumber refuses.
bool is_integer(const cJSON* item) {
  return cJSON_IsNumber(item) && std::floor(item->valuedouble) == item->valuedouble &&
         std::fabs(item->valuedouble) < 9.0e15;
}

// Why event is not a play event, "" when it is one.
std::string problem_of(const cJSON* event) {
  if (!cJSON_IsObject(event)) {
    return "the body is not a JSON object";
  }
  // Checks run in order and the first failure is the one reported; a missing member gets the same
  // message as one of the wrong type.
  for (const char* name : {"item_id", "play_timestamp", "play_time_seconds"}) {
    if (!is_integer(cJSON_GetObjectItemCaseSensitive(event, name))) {
      return std::string("\"") + name + "\" is not an integer";
    }
  }
  for (const char* name :
       {"device_id", "client_id", "client_version", "sdk_version", "stream_quality"}) {
    if (!cJSON_IsString(cJSON_GetObjectItemCaseSensitive(event, name))) {
      return std::string("\"") + name + "\" is not a text";
    }
  }
  const cJSON* offline = cJSON_GetObjectItemCaseSensitive(event, "offline");
  // is_integer has to come first, because offline is null when the member is missing. JSON true
  // and false are refused too, as they are not numbers.
  if (!is_integer(offline) || (offline->valuedouble != 0 && offline->valuedouble != 1)) {
    return "\"offline\" is not 0 or 1";
  }
  const cJSON* heatmap = cJSON_GetObjectItemCaseSensitive(event, "heatmap");
  if (!cJSON_IsString(heatmap) || !is_bracketed_list(heatmap->valuestring)) {
    return "\"heatmap\" is not a text holding a bracketed list of integers";
  }
  return {};
}

}  // namespace

// Parsing and checking need no shared state, so the lock covers only the append. What is stored is
// the posted text itself, not a reprint of the parsed JSON.
std::string PlayEventLog::add(const std::string& body) {
  const CjsonPtr event = parse_json(body);
  if (!event) {
    return "the body is not JSON";
  }
  std::string problem = problem_of(event.get());
  if (problem.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(body);
  }
  return problem;
}

// Returns a copy, so the caller can read it while other threads keep adding.
std::vector<std::string> PlayEventLog::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

void PlayEventLog::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

}  // namespace crateway::devservice
