// The callback protocol of one request (see answer_delivery.h). Runs on a delivery thread.
#include "net/answer_delivery.h"

#include <algorithm>
#include <limits>

#include "net/transport_code.h"

namespace crateway::net {
namespace {

// The range includes both ends: 206 is a success, while 199, 304 and 404 are not.
bool is_success(int32_t status) {
  return status >= 200 && status <= 299;
}

// A negative length becomes 0 and anything above 2147483647 becomes 2147483647, so the narrowing
// cast can't wrap.
int32_t clamp_to_int32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<int32_t>::max()));
}

// ApiResponse holds its headers by reference, so the empty list is a static that outlives every
// call.
const NameValueList& no_headers() {
  static const NameValueList empty;
  return empty;
}

}  // namespace

AnswerDelivery::AnswerDelivery(ApiCallback callback, void* context, bool streamed)
    : callback_(callback), context_(context), streamed_(streamed) {}

// Records only a 2xx head. Any other status returns false and leaves the fields as they were;
// finish_with_status then gets that status as its argument.
bool AnswerDelivery::on_answer_head(int32_t status, int64_t content_length,
                                    const NameValueList& headers) {
  if (!is_success(status)) {
    return false;
  }
  announced_ = clamp_to_int32(content_length);
  answer_status_ = status;
  headers_ = headers;
  return true;
}

bool AnswerDelivery::on_body(const char* data, size_t size) {
  if (over_) {
    return false;
  }
  // received_ never passes the limit, so the difference can't be negative. With 104857000 bytes
  // received, a piece of 16384 is cut to the last 600.
  size_t remaining = std::min(size, static_cast<size_t>(kAnswerLimitBytes - received_));
  // A piece of 2500000 bytes makes three calls, of 1048576, 1048576 and 402848 bytes.
  if (streamed_) {
    while (remaining > 0) {
      const size_t block = std::min(remaining, kStreamBlockBytes);
      // Counted before the call, so that the response's received total includes the block it
      // carries.
      received_ += static_cast<int64_t>(block);
      if (!call(data, block, kTransportProgress, headers_)) {
        over_ = true;
        return false;
      }
      data += block;
      remaining -= block;
    }
  } else {
    // The append may move the buffer, so each call passes a fresh pointer to the whole body so
    // far, not just the new part.
    body_.append(data, remaining);
    received_ += static_cast<int64_t>(remaining);
    if (!call(body_.c_str(), body_.size(), kTransportProgress, headers_)) {
      over_ = true;
      return false;
    }
  }
  // over_ stays false here, unlike after a refusal by the callback, so that finish_after_stop can
  // still make the final call.
  if (received_ >= kAnswerLimitBytes) {
    limit_reached_ = true;
    return false;
  }
  return true;
}

void AnswerDelivery::finish_after_stop() {
  if (limit_reached_) {
    finish_with_status(200);
  }
}

// Every 2xx is reported as 200; the status the service sent, such as 206, travels in
// answer_status_. For other statuses the counters are cleared first, because call() copies them
// into the response.
void AnswerDelivery::finish_with_status(int32_t status) {
  if (!is_success(status)) {
    announced_ = 0;
    answer_status_ = 0;
    received_ = 0;
    finish(nullptr, 0, status, no_headers());
  } else if (streamed_) {
    finish(nullptr, static_cast<size_t>(received_), 200, headers_);
  } else {
    finish(body_.c_str(), body_.size(), 200, headers_);
  }
}

// Only answer_status_ is cleared: announced_ and received_ keep their values, so the final call
// still shows how far the transfer got.
void AnswerDelivery::finish_with_code(int32_t code) {
  answer_status_ = 0;
  finish(nullptr, 0, code, no_headers());
}

// The length cast can't overflow, since on_body keeps the total within kAnswerLimitBytes,
// 104857600.
bool AnswerDelivery::call(const char* data, size_t length, int32_t status,
                          const NameValueList& headers) {
  const ApiResponse response{data,          static_cast<int32_t>(length), status,
                             announced_,    clamp_to_int32(received_),    headers,
                             answer_status_};
  return callback_(context_, response);
}

void AnswerDelivery::finish(const char* data, size_t length, int32_t status,
                            const NameValueList& headers) {
  if (over_) {
    return;
  }
  // Set before the call, so a later finish does nothing. The callback's return value is ignored
  // because no call follows this one.
  over_ = true;
  call(data, length, status, headers);
}

}  // namespace crateway::net
