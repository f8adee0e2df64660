// The ordered (name, value) text pairs that requests and answers carry: request parameters,
// request headers and answer headers. Order matters on the wire, so this is a plain vector and
// never a map. Plain data: no locking of its own.
#ifndef CRATEWAY_NET_NAME_VALUE_LIST_H
#define CRATEWAY_NET_NAME_VALUE_LIST_H

#include <string>
#include <utility>
#include <vector>

namespace crateway {

using NameValueList = std::vector<std::pair<std::string, std::string>>;

}  // namespace crateway

#endif  // CRATEWAY_NET_NAME_VALUE_LIST_H
