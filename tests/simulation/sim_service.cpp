// SimService (see sim_service.h).
#include "sim_service.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "net/transport_code.h"

namespace crateway::testing::simulation {
namespace {

// Plays the streaming service: each recorded request is sorted into a kind by its target, then
// answered by the token, API or audio path. Each path draws a fault from the caller's random
// stream, moves mere lateness into the reply's timing, and builds a status, JSON or audio blocks
// to match. The user id travels inside the codes and tokens themselves, so an answer can be made
// for the right user without a session table. Between requests the service keeps the habit drawn
// for each track's host, a counter that makes issued values distinct, and the audio versions held
// in SimTracks. The order of draws matters, since one seed must lead to the same run.
constexpr size_t kBlock = 8192;
constexpr size_t kTrickleBlock = 512;

// True for percent of the 100 equally likely rolls: 0 never holds, 100 always does. Each call
// takes a draw from random, even then.
bool chance(std::mt19937_64& random, int percent) {
  return std::uniform_int_distribution<int>(0, 99)(random) < percent;
}

// One of the faults with its weight; none fills up to 100.
Fault pick(std::mt19937_64& random, std::initializer_list<std::pair<Fault, int>> faults) {
  int roll = std::uniform_int_distribution<int>(0, 99)(random);
  // The weights are laid end to end along 0 to 99. With weights 8, 6 and 4, a roll of 10 misses
  // the first, becomes 2 and falls in the second; a roll of 18 or more passes them all and gives
  // none. The weights must therefore not add up to more than 100, or the last faults lose their
  // share.
  for (const auto& [fault, weight] : faults) {
    if (roll < weight) {
      return fault;
    }
    roll -= weight;
  }
  return Fault::none;
}

// Header names compare without regard to case, and the first match wins. The sizes are compared
// first because std::equal reads as many characters of name as key has.
std::optional<std::string> header(const NameValueList& headers, const std::string& name) {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      return value;
    }
  }
  return std::nullopt;
}

// Looks in the request's parameters first and in the body only when they lack the name. A value
// from the body is returned as it stands, without percent-decoding.
std::optional<std::string> parameter(const RecordedRequest& request, const std::string& name) {
  for (const auto& [key, value] : request.parameters) {
    if (key == name) {
      return value;
    }
  }
  // A form body ("name=value&..."), as the token endpoint's.
  if (request.body) {
    const std::string& body = *request.body;
    size_t at = 0;
    while (at <= body.size()) {
      // The last pair has no '&' after it, so npos is brought down to the body's size; at then
      // becomes size + 1 and ends the loop. In "a=1&b=2" the pairs start at 0 and 4.
      const size_t end = std::min(body.find('&', at), body.size());
      const std::string pair = body.substr(at, end - at);
      if (pair.rfind(name + "=", 0) == 0) {
        return pair.substr(name.size() + 1);
      }
      at = end + 1;
    }
  }
  return std::nullopt;
}

// The last block holds what is left: 20000 bytes in blocks of 8192 give 8192, 8192 and 3616. An
// empty body gives no blocks at all.
std::vector<std::string> cut_into(const std::string& body, size_t block) {
  std::vector<std::string> blocks;
  for (size_t at = 0; at < body.size(); at += block) {
    blocks.push_back(body.substr(at, block));
  }
  return blocks;
}

// Returns 0 for a fault that is not a refusal, which tells the caller to go on and build a real
// answer. Only status_5xx takes a draw from random, to choose between 500 and 503.
int32_t status_of(Fault fault, std::mt19937_64& random) {
  switch (fault) {
    case Fault::status_401:
      return 401;
    case Fault::status_403:
      return 403;
    case Fault::status_404:
      return 404;
    case Fault::status_409:
      return 409;
    case Fault::status_410:
      return 410;
    case Fault::status_416:
      return 416;
    case Fault::status_5xx:
      return chance(random, 50) ? 500 : 503;
    default:
      return 0;
  }
}

// Wraps results, which must already be JSON objects joined by commas, as the single page of a
// listing. per_page is kept at 1 or more even for a count of 0.
std::string paged(const std::string& results, int count) {
  return R"({"count":)" + std::to_string(count) + R"(,"per_page":)" +
         std::to_string(std::max(count, 1)) + R"(,"page":"1/1","next":null,"previous":null,)" +
         R"("results":[)" + results + "]}";
}

}  // namespace

const char* fault_name(Fault fault) {
  switch (fault) {
    case Fault::none:
      return "none";
    case Fault::late:
      return "late";
    case Fault::late_past_relogin:
      return "late past the next login";
    case Fault::cut:
      return "cut";
    case Fault::stall:
      return "stall";
    case Fault::trickle:
      return "trickle";
    case Fault::status_401:
      return "401";
    case Fault::status_403:
      return "403";
    case Fault::status_404:
      return "404";
    case Fault::status_409:
      return "409";
    case Fault::status_410:
      return "410";
    case Fault::status_416:
      return "416";
    case Fault::status_5xx:
      return "5xx";
    case Fault::hand_over:
      return "X-Cw-Auth hand-over";
    case Fault::new_version:
      return "new version";
    case Fault::ranges_ignored:
      return "ranges ignored";
    case Fault::weak_etag:
      return "weak ETag";
    case Fault::lying_range:
      return "lying Content-Range";
  }
  return "?";
}

// Joins the names of the habits that are on, as in "cuts every answer at one byte, trickles"; with
// none on the text is empty.
std::string Habit::describe() const {
  std::string text;
  const std::pair<bool, const char*> parts[] = {{cuts, "cuts every answer at one byte"},
                                                {ignores_ranges, "ignores ranges"},
                                                {refuses_resumes, "answers resumes 416"},
                                                {new_etag_each_time, "a new ETag every time"},
                                                {trickles, "trickles"},
                                                {weak_validators, "weak ETags"}};
  for (const auto& [on, name] : parts) {
    if (on) {
      text += (text.empty() ? "" : ", ") + std::string(name);
    }
  }
  return text;
}

const char* kind_name(RequestKind kind) {
  switch (kind) {
    case RequestKind::token:
      return "token";
    case RequestKind::account:
      return "account";
    case RequestKind::heartbeat:
      return "heartbeat";
    case RequestKind::playlists:
      return "playlists";
    case RequestKind::playlist_tracks:
      return "playlist tracks";
    case RequestKind::query:
      return "query";
    case RequestKind::location:
      return "location";
    case RequestKind::audio:
      return "audio";
    case RequestKind::play_event:
      return "play event";
    case RequestKind::other:
      return "other";
  }
  return "?";
}

RequestKind kind_of(const RecordedRequest& request) {
  const std::string& target = request.target;
  // A fetch is judged by its full URL alone, the other requests by the start of their path. A
  // track number outside the catalogue still counts as audio here; audio() then answers it 404.
  if (request.fetch) {
    return SimTracks::track_of_url(target) != 0 ? RequestKind::audio : RequestKind::other;
  }
  if (target.rfind("/auth/o/token/", 0) == 0) {
    return RequestKind::token;
  }
  if (target.rfind("/my/account/", 0) == 0) {
    return RequestKind::account;
  }
  if (target.rfind("/my/flow/heartbeat/", 0) == 0) {
    return RequestKind::heartbeat;
  }
  if (target.rfind("/my/playlists/", 0) == 0) {
    // Both kinds share the prefix, so the "/tracks/" further along is what tells a playlist's
    // content from the list of playlists.
    return target.find("/tracks/") != std::string::npos ? RequestKind::playlist_tracks
                                                        : RequestKind::playlists;
  }
  if (target.rfind("/catalog/search/", 0) == 0) {
    return RequestKind::query;
  }
  if (target.rfind("/catalog/tracks/", 0) == 0 && target.find("/download/") != std::string::npos) {
    return RequestKind::location;
  }
  if (target.rfind("/events/play/", 0) == 0) {
    return RequestKind::play_event;
  }
  return RequestKind::other;
}

// Reads the user back out of a value made by issue(): in "Bearer acc-u7-3" the number after "-u"
// is 7, and strtoll stops at the next '-'. A missing value, another scheme or no "-u" gives 0,
// which callers take as nobody, so user ids must not be 0.
int64_t SimService::user_of_bearer(const std::optional<std::string>& authorization) {
  if (!authorization) {
    return 0;
  }
  const size_t at = authorization->find("-u");
  if (authorization->rfind("Bearer ", 0) != 0 || at == std::string::npos) {
    return 0;
  }
  return std::strtoll(authorization->c_str() + at + 2, nullptr, 10);
}

// The counter is shared by all kinds and users, so two values differ even when issued to the same
// user: "acc-u7-1", then "ref-u7-2". user_of_bearer() and token() rely on the "-u" followed by the
// id.
std::string SimService::issue(const char* kind, int64_t user) {
  return std::string(kind) + "-u" + std::to_string(user) + "-" + std::to_string(++issued_);
}

Reply SimService::reply(const RecordedRequest& request, std::mt19937_64& random, bool faults) {
  // Must be set before the dispatch, because pick_fault() reads it on behalf of the three paths
  // below. It holds until the next call sets it again.
  faults_ = faults;
  const RequestKind kind = kind_of(request);
  if (kind == RequestKind::token) {
    return token(request, random);
  }
  if (kind == RequestKind::audio) {
    return audio(request, random);
  }
  return api(request, kind, random);
}

Reply SimService::token(const RecordedRequest& request, std::mt19937_64& random) {
  Reply reply;
  reply.fault =
      pick_fault(random, {{Fault::late, 8}, {Fault::late_past_relogin, 6}, {Fault::status_5xx, 4}});
  const std::string grant = parameter(request, "grant_type").value_or("");
  // A refresh carries the refresh token and any other grant the login code. Both have "-u" and the
  // user id in them, "code-u7" or "ref-u7-2", so one parse below serves both.
  const std::string credential = grant == "refresh_token"
                                     ? parameter(request, "refresh_token").value_or("")
                                     : parameter(request, "code").value_or("");
  const size_t at = credential.find("-u");
  const int64_t user =
      at == std::string::npos ? 0 : std::strtoll(credential.c_str() + at + 2, nullptr, 10);
  // Lateness says when the answer comes, not what it is. Moving it to timing leaves fault at none,
  // so a late login still gets its tokens.
  if (reply.fault == Fault::late || reply.fault == Fault::late_past_relogin) {
    reply.timing = reply.fault;
    reply.fault = Fault::none;
  }
  if (user == 0) {
    reply.answer = ScriptedAnswer::http(400);
    return reply;
  }
  if (reply.fault == Fault::status_5xx) {
    reply.answer = ScriptedAnswer::http(status_of(reply.fault, random));
    return reply;
  }
  // The access token is issued before the refresh token, so it takes the lower number of the two.
  // Only the access token goes into issued, with "Bearer " in front, as that list holds
  // Authorization values.
  const std::string access = issue("acc", user);
  reply.issued.push_back("Bearer " + access);
  reply.answer =
      ScriptedAnswer::ok(R"({"access_token":")" + access + R"(","refresh_token":")" +
                         issue("ref", user) + R"(","token_type":"Bearer","expires_in":36000})");
  return reply;
}

Reply SimService::api(const RecordedRequest& request, RequestKind kind, std::mt19937_64& random) {
  Reply reply;
  // Each kind has its own faults and weights. A kind without a case here, such as other, keeps
  // fault none and takes no draw.
  switch (kind) {
    case RequestKind::query:
      reply.fault = pick_fault(random, {{Fault::late, 8},
                                        {Fault::late_past_relogin, 10},
                                        {Fault::hand_over, 20},
                                        {Fault::status_401, 8},
                                        {Fault::status_403, 3},
                                        {Fault::status_404, 3},
                                        {Fault::status_5xx, 3}});
      break;
    case RequestKind::heartbeat:
      reply.fault = pick_fault(
          random, {{Fault::late, 8}, {Fault::late_past_relogin, 8}, {Fault::status_409, 8}});
      break;
    case RequestKind::playlists:
    case RequestKind::playlist_tracks:
      reply.fault = pick_fault(random, {{Fault::late, 8},
                                        {Fault::late_past_relogin, 8},
                                        {Fault::status_401, 5},
                                        {Fault::status_404, 3},
                                        {Fault::status_5xx, 3}});
      break;
    case RequestKind::location:
      reply.fault = pick_fault(random, {{Fault::late, 6},
                                        {Fault::late_past_relogin, 4},
                                        {Fault::status_401, 3},
                                        {Fault::status_403, 3},
                                        {Fault::status_404, 2},
                                        {Fault::status_5xx, 4}});
      break;
    case RequestKind::account:
    case RequestKind::play_event:
      reply.fault = pick_fault(
          random, {{Fault::late, 6}, {Fault::late_past_relogin, 4}, {Fault::status_5xx, 4}});
      break;
    default:
      break;
  }
  if (reply.fault == Fault::late || reply.fault == Fault::late_past_relogin) {
    reply.timing = reply.fault;
    reply.fault = Fault::none;
  } else if (kind == RequestKind::query || kind == RequestKind::heartbeat ||
             kind == RequestKind::playlists) {
    // A refusal or a hand-over may come late too.
    reply.timing = pick_fault(random, {{Fault::late, 8}, {Fault::late_past_relogin, 20}});
  }
  const int64_t user = user_of_bearer(request.authorization);
  // Without a user the 401 is the proper answer and not a fault, so the fault drawn is dropped.
  // The timing stays, and this 401 may still come late.
  if (user == 0) {
    reply.fault = Fault::none;
    reply.answer = ScriptedAnswer::http(401);
    return reply;
  }
  // hand_over and none both map to 0 here and go on to a full answer.
  if (const int32_t status = status_of(reply.fault, random); status != 0) {
    reply.answer = ScriptedAnswer::http(status);
    return reply;
  }
  // Half the heartbeats held past the next login are answered 409 although no refusal was drawn;
  // fault stays none for them. With faults off the timing is none, so this cannot happen.
  if (kind == RequestKind::heartbeat && reply.timing == Fault::late_past_relogin &&
      chance(random, 50)) {
    reply.answer = ScriptedAnswer::http(409);  // another device played meanwhile
    return reply;
  }
  const std::string who = std::to_string(user);
  switch (kind) {
    case RequestKind::account:
      reply.answer = ScriptedAnswer::ok(R"({"id":)" + who + R"(,"username":"dj)" + who + "\"}");
      break;
    case RequestKind::query: {
      // The user's id is written into the result's name, so an answer that ends up with another
      // user can be recognised by its content.
      const std::string result = R"({"id":)" + std::to_string(SimTracks::kFirstTrack) +
                                 R"(,"name":"for user )" + who + "\"}";
      NameValueList headers;
      if (reply.fault == Fault::hand_over) {
        // The same string goes into the header and into issued, "Bearer " included, so what the
        // client will send next can be compared directly with the list.
        const std::string handed = "Bearer " + issue("hand", user);
        reply.issued.push_back(handed);
        headers.emplace_back("X-Cw-Auth", handed);
      }
      reply.answer = ScriptedAnswer::ok(paged(result, 1), std::move(headers));
      break;
    }
    case RequestKind::playlists: {
      std::string results;
      for (int i = 0; i < 2; ++i) {
        // Ids are ten times the user plus 0 or 1, so user 7 has lists 70 and 71 and no two users
        // share one. The dates differ as well, 2026-06-01 and 2026-06-02.
        results += std::string(i ? "," : "") + R"({"id":)" + std::to_string(user * 10 + i) +
                   R"(,"name":"list of )" + who + R"(","updated_on":"2026-06-0)" +
                   std::to_string(i + 1) + R"(T10:00:00Z","track_count":2})";
      }
      reply.answer = ScriptedAnswer::ok(paged(results, 2));
      break;
    }
    case RequestKind::playlist_tracks: {
      std::string results;
      // Every playlist holds the same two tracks, 7001 and 7002, whichever list or user is asked
      // for. This agrees with the track_count of 2 given in the listing.
      for (int i = 0; i < 2; ++i) {
        results += std::string(i ? "," : "") + R"({"id":)" +
                   std::to_string(SimTracks::kFirstTrack + i) +
                   R"(,"name":"t","length_ms":180000})";
      }
      reply.answer = ScriptedAnswer::ok(paged(results, 2));
      break;
    }
    case RequestKind::location: {
      // 16 is the length of "/catalog/tracks/", which kind_of() has already found at the start of
      // the target. strtoll stops at the slash after the number, and text that is no number gives
      // 0, which is not a known track.
      const int64_t track = std::strtoll(request.target.c_str() + 16, nullptr, 10);
      if (!SimTracks::known(track)) {
        reply.answer = ScriptedAnswer::http(404);
        break;
      }
      reply.answer = ScriptedAnswer::ok(R"({"id":)" + std::to_string(track) + R"(,"location":")" +
                                        SimTracks::audio_url(track) +
                                        R"(","length_ms":180000,"stream_quality":"hq"})");
      break;
    }
    case RequestKind::play_event:
      reply.answer = ScriptedAnswer::ok("{}");
      reply.answer.status = 201;
      break;
    // Heartbeats that were not refused end here, as do requests of no known kind.
    default:
      reply.answer = ScriptedAnswer::ok("{}");
      break;
  }
  return reply;
}

Fault SimService::pick_fault(std::mt19937_64& random,
                             std::initializer_list<std::pair<Fault, int>> faults) const {
  // The draw is made even with faults off and its result then dropped, so this call moves the
  // random stream on in the same way in both cases.
  const Fault fault = pick(random, faults);
  return faults_ ? fault : Fault::none;
}

// Draws a habit the first time a track is asked for and returns the stored one afterwards, so
// later requests for the track take no draws here.
Habit SimService::habit_of(int64_t track, std::mt19937_64& random) {
  const auto known = habits_.find(track);
  if (known != habits_.end()) {
    return known->second;
  }
  // Most hosts behave; the others keep their habit for the whole run.
  Habit habit;
  // About a third of the tracks get a habit. Cutting may come together with one of the five
  // others, and the sixth outcome sets cuts itself, so a track that gets this far always ends up
  // with at least one. In all, about 23 tracks in 100 have a host that cuts.
  if (chance(random, 35)) {
    habit.cuts = chance(random, 60);
    switch (std::uniform_int_distribution<int>(0, 5)(random)) {
      case 0:
        habit.ignores_ranges = true;
        break;
      case 1:
        habit.refuses_resumes = true;
        break;
      case 2:
        habit.new_etag_each_time = true;
        break;
      case 3:
        habit.trickles = true;
        break;
      case 4:
        habit.weak_validators = true;
        break;
      default:
        habit.cuts = true;
        break;
    }
  }
  // A host that behaves is stored too; otherwise each later request would draw again and could
  // turn it bad in the middle of a run.
  habits_[track] = habit;
  return habit;
}

Reply SimService::audio(const RecordedRequest& request, std::mt19937_64& random) {
  Reply reply;
  reply.track = SimTracks::track_of_url(request.target);
  if (!SimTracks::known(reply.track)) {
    reply.answer = ScriptedAnswer::http(404);
    return reply;
  }
  reply.habit = habit_of(reply.track, random);
  reply.fault = pick_fault(random, {{Fault::late, 4},
                                    {Fault::cut, 9},
                                    {Fault::stall, 4},
                                    {Fault::trickle, 3},
                                    {Fault::status_401, 2},
                                    {Fault::status_403, 2},
                                    {Fault::status_404, 1},
                                    {Fault::status_410, 2},
                                    {Fault::status_416, 2},
                                    {Fault::status_5xx, 3},
                                    {Fault::new_version, 4},
                                    {Fault::ranges_ignored, 4},
                                    {Fault::weak_etag, 2},
                                    {Fault::lying_range, 2}});
  if (reply.fault == Fault::late) {
    reply.timing = reply.fault;
    reply.fault = Fault::none;
  }
  // A habit only fills in where no fault was drawn, so a refusal or a cut picked for this request
  // takes precedence over it.
  if (reply.habit.new_etag_each_time && reply.fault == Fault::none) {
    reply.fault = Fault::new_version;
  }
  if (reply.habit.trickles && reply.fault == Fault::none) {
    reply.fault = Fault::trickle;
  }
  // Refusals leave before any version is changed, so they have no effect on the audio that later
  // requests get.
  if (const int32_t status = status_of(reply.fault, random); status != 0) {
    reply.answer = ScriptedAnswer::http(status);
    return reply;
  }
  // The change comes before the version is looked up, so this very answer already serves the new
  // audio. A client that resumes with the old validator then fails the If-Range test below and
  // gets the whole new track.
  if (reply.fault == Fault::new_version || reply.fault == Fault::weak_etag) {
    tracks_.change(reply.track, reply.fault == Fault::weak_etag || reply.habit.weak_validators);
  }
  // Switches the host to weak validators at its first served answer. After that the current ETag
  // starts with "W/" and no further version is made here.
  if (reply.habit.weak_validators && tracks_.current(reply.track).etag.rfind("W/", 0) != 0) {
    tracks_.change(reply.track, true);
  }
  // This refers into the track's list of versions, which change() appends to and may move. All
  // changes must therefore be made above this line.
  const TrackVersion& version = tracks_.current(reply.track);
  reply.version = version.number;

  // "bytes=N-" or "bytes=N-M"; an If-Range naming another validator asks for the whole track.
  int64_t from = 0;
  int64_t to = version.length;
  bool ranged = false;
  if (const auto range = header(request.headers, "Range");
      range && range->rfind("bytes=", 0) == 0) {
    char* end = nullptr;
    from = std::strtoll(range->c_str() + 6, &end, 10);
    // to lies one past the last byte, while the header names the last byte itself: "bytes=100-199"
    // gives from 100 and to 200. Nothing after the '-' leaves to at the end of the track, and an
    // end beyond the track is brought back to it.
    if (end != nullptr && *end == '-' && end[1] != '\0') {
      to = std::min<int64_t>(std::strtoll(end + 1, nullptr, 10) + 1, version.length);
    }
    ranged = true;
  }
  // A weak validator never matches an If-Range (RFC 9110, 13.1.5).
  if (const auto if_range = header(request.headers, "If-Range");
      if_range && (if_range->rfind("W/", 0) == 0 ||
                   (*if_range != version.etag && *if_range != version.last_modified))) {
    ranged = false;
  }
  if (reply.fault == Fault::ranges_ignored || reply.habit.ignores_ranges) {
    ranged = false;
  }
  // Comes after the tests that can clear ranged, so a resume that is to be answered with the whole
  // track is not refused. The fault is set so that the reply records what the habit did.
  if (reply.habit.refuses_resumes && ranged && from > 0) {
    reply.fault = Fault::status_416;
    reply.answer = ScriptedAnswer::http(416);
    return reply;
  }
  // The numbers parsed from a range that is not honoured must go, or a 200 would carry only part
  // of the track.
  if (!ranged) {
    from = 0;
    to = version.length;
  }
  // Only a ranged request can get here, as every track has bytes. It happens, for example, when a
  // resume at 150000 without If-Range meets a new version of 90000 bytes.
  if (from >= version.length) {
    reply.answer = ScriptedAnswer::http(416);
    return reply;
  }
  std::string body = tracks_.bytes(reply.track, version, from, to);
  NameValueList headers{
      {"ETag", version.etag}, {"Last-Modified", version.last_modified}, {"Accept-Ranges", "bytes"}};
  if (ranged) {
    int64_t claimed_end = to - 1;
    // Half the range is claimed and the full length still sent. For bytes 0 to 9999 the header
    // says 0-4999, the first 5000 bytes are true and 5000 foreign ones follow. Ranges of 2048
    // bytes or less keep a true header.
    if (reply.fault == Fault::lying_range && to - from > 2048) {
      // Claims less than it sends: what follows the claimed end belongs to no version.
      claimed_end = from + (to - from) / 2 - 1;
      body = body.substr(0, static_cast<size_t>(claimed_end + 1 - from)) +
             SimTracks::foreign_bytes(static_cast<size_t>(to - claimed_end - 1));
    }
    headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                              std::to_string(claimed_end) + "/" +
                                              std::to_string(version.length));
  }
  const size_t block = reply.fault == Fault::trickle ? kTrickleBlock : kBlock;
  std::vector<std::string> blocks = cut_into(body, block);
  // Taken before the cuts below, so a body cut short still announces its full length and the loss
  // can be noticed.
  const int32_t announced = static_cast<int32_t>(body.size());
  // The 40000 bytes count from the start of this answer, not of the track, so resuming makes
  // progress: a track of 100000 bytes can come as 40000, 40000 and a last 20000 that is not cut.
  if (reply.habit.cuts && reply.fault == Fault::none && body.size() > 40000) {
    reply.fault = Fault::cut;
    blocks = cut_into(body.substr(0, 40000), block);
  } else if (reply.fault == Fault::cut && !blocks.empty()) {
    // keep is at most one less than the size, so at least one byte is always missing; 0 leaves no
    // blocks at all. The test for blocks above keeps size() - 1 from wrapping round on an empty
    // body.
    const size_t keep = std::uniform_int_distribution<size_t>(0, body.size() - 1)(random);
    blocks = cut_into(body.substr(0, keep), block);
  }
  reply.answer = ScriptedAnswer::stream(std::move(blocks)).with_announced(announced);
  reply.answer.headers = std::move(headers);
  reply.answer.status = ranged ? 206 : 200;
  if (reply.fault == Fault::cut || reply.fault == Fault::stall) {
    reply.answer.breaks_off = kTransportSocketError;
  }
  if (reply.fault == Fault::stall) {
    // The upper bound is included, so the stall may also fall after the last block, when all bytes
    // have been sent but the transfer has yet to break off.
    reply.answer.hold_before_block =
        std::uniform_int_distribution<size_t>(0, reply.answer.blocks.size())(random);
  }
  // Most answers take their time, as over a real network, so that reads and jumps meet
  // downloads under way.
  reply.paced = reply.fault == Fault::none && chance(random, 60);
  // Both hold after each block and differ in its size: 100000 bytes take 13 blocks when paced and
  // 196 when trickled.
  if (reply.fault == Fault::trickle || reply.paced) {
    reply.answer.hold_after_each_block = true;
  }
  return reply;
}

}  // namespace crateway::testing::simulation
