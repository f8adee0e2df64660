// The next and previous links of a paged answer, as the host receives them: a link to the
// service's own API comes back as the part after the API base URL, ready to be passed to
// crateway_query again; any other link is delivered whole. Called by the query gate's answer
// handler; pure functions.
#ifndef CRATEWAY_CATALOG_PAGE_LINK_H
#define CRATEWAY_CATALOG_PAGE_LINK_H

#include <string>

namespace crateway {

// url (null for none) with the base URL taken off its start, or url itself. A link counts as
// the API's own only when its scheme, host and port are the base URL's (letter case of scheme
// and host aside, a missing port standing for the scheme's own) and its path begins at a
// segment boundary of the base path: with base "https://h/v4", "https://h/v4/x?p=2" gives
// "/x?p=2", but "https://h/v4x/y", "https://h.other/v4/x" and "https://u@h/v4/x" stay whole.
const char* link_within_base(const char* url, const std::string& base_url);

}  // namespace crateway

#endif  // CRATEWAY_CATALOG_PAGE_LINK_H
