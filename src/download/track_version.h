// TrackVersion: which version of a track a download stores: its length and the validators of
// the answer that told it (ETag, Last-Modified). Every later answer is compared with it before
// a byte of it is kept, and a resume names it in If-Range.
//
// Plain data of one download, read and changed by TrackDownload and the answer judge under the
// asset's mutex; no lock of its own.
#ifndef CRATEWAY_DOWNLOAD_TRACK_VERSION_H
#define CRATEWAY_DOWNLOAD_TRACK_VERSION_H

#include <cstdint>
#include <string>

#include "net/name_value_list.h"

namespace crateway {

// The validators an answer carries ("" where it carries none).
struct Validators {
  std::string etag;
  std::string last_modified;
};

// The value of the first header of that name (case ignored), or null.
const std::string* find_answer_header(const NameValueList& headers, const char* name);

Validators validators_of(const NameValueList& headers);

class TrackVersion {
 public:
  enum class Match {
    same,     // the validators name the stored version
    other,    // they name another one
    unknown,  // there is nothing to compare
  };

  // The first answer of a download (or of its start-over) told these.
  void take(uint64_t length, Validators validators);
  // Nothing is known any more: the download starts over.
  void forget();

  uint64_t length() const { return length_; }
  Match compare(const Validators& theirs) const;
  // What a range request sends as If-Range: a strong ETag, else the Last-Modified date, else ""
  // (a weak ETag may not be sent there, and a service that honours that answers with the whole
  // track every time).
  std::string if_range() const;

 private:
  uint64_t length_ = 0;  // 0 while unknown
  Validators validators_;
};

}  // namespace crateway

#endif  // CRATEWAY_DOWNLOAD_TRACK_VERSION_H
