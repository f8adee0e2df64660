// AnswerDelivery: the callback protocol of one request. It receives the answer as the transfer
// loop passed it on (through the request's AnswerStrand) and turns it into the calls the
// caller's callback expects: a status-7 call after every block,
// then exactly one final call (200 with the body and headers for any 2xx answer, another status
// with nothing, or a transport code), and no call at all after the callback returned false.
// It also enforces the answer size limit. One per request, used by one delivery thread at a
// time; no lock.
#ifndef CRATEWAY_NET_ANSWER_DELIVERY_H
#define CRATEWAY_NET_ANSWER_DELIVERY_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/api_response.h"
#include "net/name_value_list.h"

namespace crateway::net {

// An answer stops being read at this size and counts as complete.
inline constexpr int64_t kAnswerLimitBytes = 104857600;
// A streamed answer is handed over in blocks of at most this size.
inline constexpr size_t kStreamBlockBytes = 1048576;

class AnswerDelivery {
 public:
  AnswerDelivery(ApiCallback callback, void* context, bool streamed);

  // The head of the answer; false when its body is not for the callback (not 2xx).
  bool on_answer_head(int32_t status, int64_t content_length, const NameValueList& headers);
  // The next piece of the body; false once the request is over (stopped, or at the size limit).
  bool on_body(const char* data, size_t size);

  // Ends the request after on_body returned false: complete at the size limit, silent when the
  // callback stopped it.
  void finish_after_stop();
  // Ends the request with the HTTP status of the last answer.
  void finish_with_status(int32_t status);
  // Ends the request with a transport code.
  void finish_with_code(int32_t code);

 private:
  bool call(const char* data, size_t length, int32_t status, const NameValueList& headers);
  void finish(const char* data, size_t length, int32_t status, const NameValueList& headers);

  const ApiCallback callback_;
  void* const context_;
  const bool streamed_;
  int32_t announced_ = 0;
  int32_t answer_status_ = 0;  // of the 2xx answer being read
  int64_t received_ = 0;
  std::string body_;       // the collected body (send only)
  NameValueList headers_;  // headers of the 2xx answer being read
  bool limit_reached_ = false;
  bool over_ = false;  // the final call was made or the callback stopped the request
};

}  // namespace crateway::net

#endif  // CRATEWAY_NET_ANSWER_DELIVERY_H
