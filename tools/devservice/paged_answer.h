// The service's paged answers: {"count", "per_page", "page": "<page>/<pages>", "next",
// "previous", "results"}, with next and previous as absolute URLs of the neighbouring pages (the
// request's own path and query with "page" replaced) or null. Called by the list endpoints on
// their answer threads; no state.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_PAGED_ANSWER_H
#define CRATEWAY_TOOLS_DEVSERVICE_PAGED_ANSWER_H

#include <cstddef>
#include <functional>

#include "exchange.h"

namespace crateway::devservice {

inline constexpr int64_t kDefaultPerPage = 25;
inline constexpr int64_t kMaxPerPage = 100;

// Answers the page that "page" and "per_page" ask for out of count items, item(i) making the
// i-th. per_page defaults to 25 and is capped at 100; a page that is not a number from 1 to the
// last page answers 404 {"detail": "Invalid page."} (an empty list has one empty page).
void answer_paged(Exchange& exchange, size_t count, const std::function<CjsonPtr(size_t)>& item);

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_PAGED_ANSWER_H
