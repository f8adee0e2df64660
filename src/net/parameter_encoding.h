// Encoding of request parameters as name=value pairs joined by "&": in a query string for GET
// and DELETE, as an application/x-www-form-urlencoded body otherwise. Used by the request layer
// while it builds a request on the caller's thread; pure functions.
#ifndef CRATEWAY_NET_PARAMETER_ENCODING_H
#define CRATEWAY_NET_PARAMETER_ENCODING_H

#include <string>
#include <string_view>

#include "net/name_value_list.h"

namespace crateway::net {

enum class SpaceEncoding { kPercent, kPlus };

// Percent-encodes every byte except ASCII letters, digits and "-._~" (upper-case hex). With
// kPlus a space becomes "+", as form bodies write it.
std::string percent_encode(std::string_view text, SpaceEncoding spaces);

// "name=value&name=value" in list order.
std::string encode_parameters(const NameValueList& parameters, SpaceEncoding spaces);

// url with query appended after "?", or after "&" when url already has a query.
std::string append_query(std::string url, std::string_view query);

}  // namespace crateway::net

#endif  // CRATEWAY_NET_PARAMETER_ENCODING_H
