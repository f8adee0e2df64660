// The login routes: see auth_endpoints.h.
#include "auth_endpoints.h"

#include <string>

#include "form_parameters.h"
#include "router.h"
#include "token_authority.h"

namespace crateway::devservice {
namespace {

// Serves the login flow: authorize sends the browser back to the client with a code, token trades
// that code or a refresh token for a token pair, and account describes the user of the request.
// The codes and grants come from the TokenAuthority; the functions here check parameters and shape
// the answers. Failures of authorize are HTML pages for the browser, those of token are OAuth
// errors for the client.
void answer_page(Exchange& exchange, int status, const std::string& message) {
  exchange.answer_text(status,
                       "<!DOCTYPE html>\n<html><head><title>Crateway</title></head><body><p>" +
                           message + "</p></body></html>\n",
                       "text/html; charset=utf-8");
}

// Each check answers and returns on its own, so issue_code runs only for a complete request.
// Failures stay on a page here and are not sent to redirect_uri.
void authorize(Exchange& exchange, TokenAuthority& tokens) {
  if (!tokens.knows_client(exchange.param("client_id"))) {
    answer_page(exchange, 400, "Unknown client.");
    return;
  }
  if (exchange.param("response_type") != "code") {
    answer_page(exchange, 400, "Unsupported response type: only \"code\" is offered.");
    return;
  }
  Authorisation authorisation;
  authorisation.client_id = exchange.param("client_id");
  authorisation.redirect_uri = exchange.param("redirect_uri");
  authorisation.code_challenge = exchange.param("code_challenge");
  authorisation.code_challenge_method = exchange.param("code_challenge_method");
  if (authorisation.redirect_uri.empty()) {
    answer_page(exchange, 400, "Missing redirect_uri.");
    return;
  }
  // The challenge is optional. With one, a missing method counts as plain, the default in PKCE;
  // without one, the method is not looked at.
  if (!authorisation.code_challenge.empty()) {
    if (authorisation.code_challenge_method.empty()) {
      authorisation.code_challenge_method = "plain";
    }
    if (authorisation.code_challenge_method != "S256" &&
        authorisation.code_challenge_method != "plain") {
      answer_page(exchange, 400, "Unsupported code_challenge_method.");
      return;
    }
  }
  // Without this parameter user_id keeps its initial value; user=0 or user=-3 gets a 400.
  if (exchange.has_param("user")) {
    const std::optional<int64_t> user = parse_integer(exchange.param("user"));
    if (!user || *user <= 0) {
      answer_page(exchange, 400, "The user must be a positive number.");
      return;
    }
    authorisation.user_id = *user;
  }
  // Copied first because the next line moves authorisation away, and the redirect still needs the
  // address.
  const std::string redirect_uri = authorisation.redirect_uri;
  const std::string code = tokens.issue_code(std::move(authorisation));
  if (code.empty()) {
    answer_page(exchange, 503, "No code can be made right now.");
    return;
  }
  std::string location = redirect_uri;
  // Keeps a query the client already has: "app" becomes "app?code=...", "app?x=1" becomes
  // "app?x=1&code=...".
  location += redirect_uri.find('?') == std::string::npos ? '?' : '&';
  location += "code=" + code;
  if (exchange.has_param("state")) {
    // Encoded so that an & or = inside the state cannot split the query. An empty state that was
    // sent still goes back, as "state=".
    location += "&state=" + encode_query_value(exchange.param("state"));
  }
  exchange.response().set_redirect(location, 302);
}

void answer_tokens(Exchange& exchange, const TokenPair& tokens, TokenAnswerStyle style,
                   int lifetime) {
  // Set before the styles part, so that both the text and the JSON answer forbid caching of the
  // tokens.
  exchange.response().set_header("Cache-Control", "no-store");
  if (style == TokenAnswerStyle::not_json) {
    exchange.answer_text(
        200, "access_token=" + tokens.access_token + "&refresh_token=" + tokens.refresh_token);
    return;
  }
  // Changes only the names of the two tokens; token_type, expires_in and scope stay in lower case.
  const bool upper = style == TokenAnswerStyle::upper_case_names;
  CjsonPtr body(cJSON_CreateObject());
  cJSON_AddStringToObject(body.get(), upper ? "ACCESS_TOKEN" : "access_token",
                          tokens.access_token.c_str());
  // This style leaves the member out altogether instead of sending it empty.
  if (style != TokenAnswerStyle::without_refresh_token) {
    cJSON_AddStringToObject(body.get(), upper ? "Refresh_Token" : "refresh_token",
                            tokens.refresh_token.c_str());
  }
  cJSON_AddStringToObject(body.get(), "token_type", "Bearer");
  cJSON_AddNumberToObject(body.get(), "expires_in", lifetime);
  cJSON_AddStringToObject(body.get(), "scope", "user");
  exchange.answer_json(200, body.get());
}

void token(Exchange& exchange, TokenAuthority& tokens) {
  const std::string grant_type = exchange.param("grant_type");
  const std::string client_id = exchange.param("client_id");
  GrantResult result;
  if (grant_type == "authorization_code") {
    if (exchange.param("code").empty() || exchange.param("redirect_uri").empty()) {
      exchange.answer_oauth_error("invalid_request");
      return;
    }
    // The verifier is passed on without a check for emptiness, since a code requested without a
    // challenge has none.
    result = tokens.grant_code(client_id, exchange.param("code"), exchange.param("redirect_uri"),
                               exchange.param("code_verifier"));
  } else if (grant_type == "refresh_token") {
    if (exchange.param("refresh_token").empty()) {
      exchange.answer_oauth_error("invalid_request");
      return;
    }
    result = tokens.grant_refresh(client_id, exchange.param("refresh_token"));
  } else {
    // No grant_type at all is a malformed request; one such as "password" is well formed but not
    // offered.
    exchange.answer_oauth_error(grant_type.empty() ? "invalid_request" : "unsupported_grant_type");
    return;
  }
  if (!result.tokens) {
    exchange.answer_oauth_error(result.error);
    return;
  }
  // The grant is already made at this point; the style affects only how its tokens are written
  // out.
  answer_tokens(exchange, *result.tokens, tokens.answer_style(), tokens.access_token_lifetime());
}

void account(Exchange& exchange) {
  // Everything in the answer is derived from this id: user 7 has username "dj7" and last name "7".
  // Without a user the id is 0.
  const int64_t id = exchange.user_id.value_or(0);
  const std::string name = "dj" + std::to_string(id);
  CjsonPtr body(cJSON_CreateObject());
  // cJSON keeps numbers as doubles, so ids are exact up to 2^53.
  cJSON_AddNumberToObject(body.get(), "id", static_cast<double>(id));
  cJSON_AddStringToObject(body.get(), "username", name.c_str());
  // The temporary string lives until the call ends, which is enough because cJSON copies the text.
  cJSON_AddStringToObject(body.get(), "email", (name + "@crateway.example").c_str());
  cJSON_AddStringToObject(body.get(), "first_name", "DJ");
  cJSON_AddStringToObject(body.get(), "last_name", std::to_string(id).c_str());
  cJSON_AddStringToObject(body.get(), "country", "NL");
  cJSON_AddStringToObject(body.get(), "subscription", "pro");
  exchange.answer_json(200, body.get());
}

}  // namespace

// The handlers capture tokens by reference, so it must outlive the router's use of them. The login
// routes are open because a client has no access token yet; only the account route asks for a
// bearer token.
void add_auth_routes(Router& router, TokenAuthority& tokens) {
  router.add(
      "GET", "/v4/auth/o/authorize/", Access::open,
      [&tokens](Exchange& exchange, const std::vector<int64_t>&) { authorize(exchange, tokens); });
  router.add(
      "POST", "/v4/auth/o/token/", Access::open,
      [&tokens](Exchange& exchange, const std::vector<int64_t>&) { token(exchange, tokens); });
  router.add("GET", "/v4/auth/logout/", Access::open,
             [](Exchange& exchange, const std::vector<int64_t>&) {
               answer_page(exchange, 200, "You are logged out of Crateway.");
             });
  router.add("GET", "/v4/my/account/", Access::bearer,
             [](Exchange& exchange, const std::vector<int64_t>&) { account(exchange); });
}

}  // namespace crateway::devservice
