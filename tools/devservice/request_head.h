// Parsing of a request head (request line and header lines) exactly as it came off the wire, so
// that the service can report the headers in the order the client sent them and the path and
// query undecoded. Called by the request pipeline on answer threads; pure, no lock.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_REQUEST_HEAD_H
#define CRATEWAY_TOOLS_DEVSERVICE_REQUEST_HEAD_H

#include <string_view>

#include "dev_service.h"

namespace crateway::devservice {

// Fills method, path, query and headers of a ReceivedRequest from head (up to and including the
// empty line); the body is left empty. A malformed line is skipped rather than rejected:
// httplib has already accepted the request, and the record should show what did parse.
ReceivedRequest parse_request_head(std::string_view head);

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_REQUEST_HEAD_H
