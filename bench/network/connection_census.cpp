// ConnectionCensus: see connection_census.h.
#include "connection_census.h"

#include <cjson/cJSON.h>

#include <memory>
#include <stdexcept>

namespace crateway::network_bench {

// Replaces the earlier baseline. Without this call the baseline is empty and since_start() counts
// each listed connection as new.
void ConnectionCensus::start() {
  before_ = take();
}

// Compares a fresh snapshot with the baseline by connection id. If the baseline has {3: 5} and the
// page now gives {3: 7, 9: 2}, the result is 1 connection and 2 + 2 = 4 requests. The baseline
// stays, so a second call measures from the same start().
ConnectionUse ConnectionCensus::since_start() {
  const Snapshot after = take();
  ConnectionUse use;
  for (const auto& [id, requests] : after.requests) {
    // Both ids are left out because the census's handle may have reconnected between the two
    // readings.
    if (id == after.own || id == before_.own) {
      continue;
    }
    const auto earlier = before_.requests.find(id);
    if (earlier == before_.requests.end()) {
      ++use.connections;
      use.requests += requests;
    } else {
      use.requests += requests - earlier->second;
    }
  }
  return use;
}

ConnectionCensus::Snapshot ConnectionCensus::take() {
  std::string page;
  if (!peer_.service_page(handle_, "/_test/connections", page)) {
    throw std::runtime_error("the service's connections page failed");
  }
  const std::unique_ptr<cJSON, decltype(&cJSON_Delete)> answer(cJSON_Parse(page.c_str()),
                                                               cJSON_Delete);
  const cJSON* own = cJSON_GetObjectItemCaseSensitive(answer.get(), "connection");
  const cJSON* list = cJSON_GetObjectItemCaseSensitive(answer.get(), "connections");
  // Also catches a page that did not parse: cJSON's lookups return null for a null object, and its
  // type checks reject null.
  if (!cJSON_IsNumber(own) || !cJSON_IsArray(list)) {
    throw std::runtime_error("the service's connections page is not what it should be");
  }
  Snapshot snapshot;
  snapshot.own = static_cast<uint64_t>(own->valuedouble);
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, list) {
    const cJSON* id = cJSON_GetObjectItemCaseSensitive(entry, "id");
    const cJSON* requests = cJSON_GetObjectItemCaseSensitive(entry, "requests");
    // Entries without both numbers are skipped rather than failing the snapshot.
    if (cJSON_IsNumber(id) && cJSON_IsNumber(requests)) {
      snapshot.requests[static_cast<uint64_t>(id->valuedouble)] =
          static_cast<int64_t>(requests->valuedouble);
    }
  }
  return snapshot;
}

}  // namespace crateway::network_bench
