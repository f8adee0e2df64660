// Parsing of "name=value&..." texts (query strings and form bodies) into decoded pairs, in
// order, and the encoding of a value for such a text. The service parses parameters itself
// instead of using httplib's: httplib keeps only the text after the last '=' of a pair, and the
// client's authorisation URL carries a redirect URI whose own query ("?a=b") is not encoded.
// Called on answer threads; pure, no lock.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_FORM_PARAMETERS_H
#define CRATEWAY_TOOLS_DEVSERVICE_FORM_PARAMETERS_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace crateway::devservice {

using Parameters = std::vector<std::pair<std::string, std::string>>;

// Pairs split at '&' and at the first '=' of each; "%XX" and '+' (a space) decoded; empty
// pieces skipped; a piece without '=' has an empty value.
Parameters parse_form_parameters(std::string_view text);

// text with every byte but the unreserved ones of URLs (letters, digits, "-._~") as "%XX", fit
// to stand as a parameter value in a query.
std::string encode_query_value(std::string_view text);

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_FORM_PARAMETERS_H
