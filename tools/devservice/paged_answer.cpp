// answer_paged: see paged_answer.h.
#include "paged_answer.h"

#include <algorithm>
#include <string>

namespace crateway::devservice {
namespace {

// The request's URL with its "page" parameter set to page; the other parameters keep their
// place and their encoding.
std::string page_url(const Exchange& exchange, int64_t page) {
  const std::string& query = exchange.received().query;
  std::string rebuilt;
  bool replaced = false;
  size_t start = 0;
  // Each pass handles the text up to the next "&". After the last part, start becomes query.size()
  // + 1, which ends the loop.
  while (start <= query.size() && !query.empty()) {
    const size_t end = std::min(query.find('&', start), query.size());
    std::string part = query.substr(start, end - start);
    // The whole name is compared, so "per_page=5" is left alone. A bare "page" matches too: find
    // gives npos, and compare then takes the full part.
    if (part.compare(0, part.find('='), "page") == 0) {
      part = "page=" + std::to_string(page);
      replaced = true;
    }
    // Empty parts are dropped, so "a=1&&b=2" becomes "a=1&b=2".
    if (!part.empty()) {
      rebuilt += (rebuilt.empty() ? "" : "&") + part;
    }
    start = end + 1;
  }
  if (!replaced) {
    rebuilt += (rebuilt.empty() ? "page=" : "&page=") + std::to_string(page);
  }
  return exchange.origin() + exchange.received().path + "?" + rebuilt;
}

void add_link(cJSON* body, const char* member, const Exchange& exchange, int64_t page,
              bool exists) {
  if (exists) {
    cJSON_AddStringToObject(body, member, page_url(exchange, page).c_str());
  } else {
    cJSON_AddNullToObject(body, member);
  }
}

}  // namespace

void answer_paged(Exchange& exchange, size_t count, const std::function<CjsonPtr(size_t)>& item) {
  int64_t per_page = kDefaultPerPage;
  if (exchange.has_param("per_page")) {
    // Text that does not parse, or a value below 1, falls back to 25 instead of failing the
    // request as a bad "page" does; 500 is cut to 100.
    per_page = parse_integer(exchange.param("per_page")).value_or(kDefaultPerPage);
    per_page = per_page < 1 ? kDefaultPerPage : std::min(per_page, kMaxPerPage);
  }
  const auto total = static_cast<int64_t>(count);
  // Rounds up: 150 items at 100 per page give (150 + 99) / 100 = 2. No items give 0, raised to 1
  // so that page 1 of an empty list is valid.
  const int64_t pages = std::max<int64_t>(1, (total + per_page - 1) / per_page);
  const std::optional<int64_t> page =
      exchange.has_param("page") ? parse_integer(exchange.param("page")) : 1;
  // Must come before the links and the loop, which dereference page and rely on it being in range.
  if (!page || *page < 1 || *page > pages) {
    exchange.answer_detail(404, "Invalid page.");
    return;
  }
  CjsonPtr body(cJSON_CreateObject());
  cJSON_AddNumberToObject(body.get(), "count", static_cast<double>(total));
  cJSON_AddNumberToObject(body.get(), "per_page", static_cast<double>(per_page));
  cJSON_AddStringToObject(body.get(), "page",
                          (std::to_string(*page) + "/" + std::to_string(pages)).c_str());
  add_link(body.get(), "next", exchange, *page + 1, *page < pages);
  add_link(body.get(), "previous", exchange, *page - 1, *page > 1);
  cJSON* results = cJSON_AddArrayToObject(body.get(), "results");
  // Page 2 of 150 items at 100 per page covers indices 100 to 149; the min with total stops the
  // last page early.
  const int64_t first = (*page - 1) * per_page;
  for (int64_t i = first; i < std::min(total, first + per_page); ++i) {
    CjsonPtr entry = item(static_cast<size_t>(i));
    // The array takes the entry only when the add succeeds, so on failure entry still owns it and
    // the partly built body is dropped for a 500.
    if (!entry || !cJSON_AddItemToArray(results, entry.get())) {
      exchange.answer_text(500, "out of memory");
      return;
    }
    entry.release();  // the array owns it now
  }
  exchange.answer_json(200, body.get());
}

}  // namespace crateway::devservice
