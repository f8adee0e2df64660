// TrackVersion (see track_version.h).
#include "download/track_version.h"

#include <strings.h>

#include <utility>

namespace crateway {

const std::string* find_answer_header(const NameValueList& headers, const char* name) {
  for (const auto& [header_name, value] : headers) {
    if (strcasecmp(header_name.c_str(), name) == 0) {
      return &value;
    }
  }
  return nullptr;
}

Validators validators_of(const NameValueList& headers) {
  Validators validators;
  if (const std::string* etag = find_answer_header(headers, "ETag")) {
    validators.etag = *etag;
  }
  if (const std::string* date = find_answer_header(headers, "Last-Modified")) {
    validators.last_modified = *date;
  }
  return validators;
}

void TrackVersion::take(uint64_t length, Validators validators) {
  length_ = length;
  validators_ = std::move(validators);
}

void TrackVersion::forget() {
  length_ = 0;
  validators_ = Validators{};
}

TrackVersion::Match TrackVersion::compare(const Validators& theirs) const {
  // An ETag names the bytes, a date only the second they last changed: the ETag decides when
  // both sides have one.
  if (!validators_.etag.empty() && !theirs.etag.empty()) {
    return validators_.etag == theirs.etag ? Match::same : Match::other;
  }
  if (!validators_.last_modified.empty() && !theirs.last_modified.empty()) {
    return validators_.last_modified == theirs.last_modified ? Match::same : Match::other;
  }
  return Match::unknown;
}

std::string TrackVersion::if_range() const {
  if (!validators_.etag.empty() && validators_.etag.rfind("W/", 0) != 0) {
    return validators_.etag;
  }
  return validators_.last_modified;
}

}  // namespace crateway
