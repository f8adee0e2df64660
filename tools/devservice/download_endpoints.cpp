// The download routes: see download_endpoints.h. A location carries a signature of the track
// id ("sig", an HMAC under a key made at start-up) as a real service's CDN link would; the audio
// route refuses a wrong signature but also serves requests without one, so that tests and
// benchmarks can fetch audio directly.
#include "download_endpoints.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "audio_controls.h"
#include "audio_source.h"
#include "byte_range.h"
#include "catalogue.h"
#include "device_arbiter.h"
#include "flow_endpoints.h"
#include "router.h"
#include "stop_signal.h"

namespace crateway::devservice {
namespace {

// Hands out signed audio URLs and streams the bytes behind them. Both routes share one
// LocationSigner, so a URL signed by answer_location verifies in stream_audio. stream_audio
// settles status, headers and range, then leaves the body to a content provider that httplib calls
// after the handler has returned. The provider therefore owns its block through a shared_ptr,
// while audio and stop are captured by reference and must outlive each transfer.
constexpr size_t kBlock = 1 << 20;
// Keeps slow transfers from being cut into tiny blocks: at 10,000 bytes a second a twentieth is
// 500, so 1024 are sent at a time. Below a rate of 20 the division gives 0, and without this floor
// no byte would move.
constexpr int64_t kSmallestPacedBlock = 1024;
constexpr const char* kStreamQuality = "hq";

class LocationSigner {
 public:
  // Each signer draws its own key, so a signature has to be checked by the signer that made it.
  LocationSigner() { RAND_bytes(key_.data(), static_cast<int>(key_.size())); }

  std::string signature(int64_t track_id) const {
    const std::string text = std::to_string(track_id);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data(), &size);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    // Keeps the first 16 of the 32 SHA-256 bytes, high half of a byte first: 0xa7 becomes "a7",
    // and the whole signature has 32 characters.
    for (unsigned int i = 0; i < std::min(size, 16U); ++i) {
      hex += kDigits[digest[i] >> 4];
      hex += kDigits[digest[i] & 15];
    }
    return hex;
  }

 private:
  std::array<unsigned char, 32> key_{};
};

// Dereferences exchange.user_id unchecked, which relies on the route being registered with
// Access::bearer. The arbiter is const here: asking for a location is judged against the current
// hold but neither takes nor extends it.
void answer_location(Exchange& exchange, int64_t track_id, const Catalogue& catalogue,
                     const DeviceArbiter& devices, const LocationSigner& signer) {
  const std::string device_id = exchange.header(kDeviceHeader);
  if (device_id.empty()) {
    exchange.answer_detail(400, std::string(kDeviceHeader) + " is missing.");
    return;
  }
  const CatalogTrack* track = catalogue.track(track_id);
  if (track == nullptr) {
    exchange.answer_detail(404, "Not found.");
    return;
  }
  if (devices.held_by_another(*exchange.user_id, device_id)) {
    exchange.answer_detail(409, "Another device is playing.");
    return;
  }
  CjsonPtr body;
  if (exchange.param("meta") == "true") {
    body = catalogue.track_json(*track);
  } else {
    body.reset(cJSON_CreateObject());
    cJSON_AddNumberToObject(body.get(), "length_ms", static_cast<double>(track->length_ms));
  }
  const std::string location = exchange.origin() + "/v4/audio/" + std::to_string(track->id) +
                               "?sig=" + signer.signature(track->id);
  cJSON_AddStringToObject(body.get(), "location", location.c_str());
  cJSON_AddStringToObject(body.get(), "stream_quality", kStreamQuality);
  exchange.answer_json(200, body.get());
}

// Whether a range request may be served as a range: without If-Range, or with one that names
// the audio being served (a strong comparison: a weak tag never matches).
bool if_range_holds(const Exchange& exchange, const std::string& etag,
                    const std::string& last_modified) {
  const std::string validator = exchange.header("If-Range");
  // The date has to match as text, exactly as sent in Last-Modified; any other spelling of the
  // same time gets the whole audio.
  return validator.empty() || validator == etag || validator == last_modified;
}

void stream_audio(Exchange& exchange, int64_t track_id, AudioControls& audio,
                  const StopSignal& stop, const LocationSigner& signer) {
  const int64_t total = AudioSource::length(track_id);
  // A length of zero means there is no audio for this id, and it is answered before the signature
  // is looked at.
  if (total == 0) {
    exchange.answer_detail(404, "Not found.");
    return;
  }
  if (exchange.has_param("sig") && exchange.param("sig") != signer.signature(track_id)) {
    exchange.answer_detail(403, "Bad signature.");
    return;
  }
  // Read once, so the validators and all bytes of this answer belong to the same version even if
  // the controls change during the transfer.
  const int version = audio.version(track_id);
  const std::string etag = AudioSource::etag(track_id, version);
  const std::string last_modified = AudioSource::last_modified(version);
  httplib::Response& response = exchange.response();
  response.set_header("ETag", etag);
  response.set_header("Last-Modified", last_modified);
  ByteRange range;
  // When ranges are ignored, the Range header is not read and Accept-Ranges is not sent.
  if (!audio.ignore_ranges()) {
    response.set_header("Accept-Ranges", "bytes");
    // HTTP defines ranges for GET alone.
    if (exchange.received().method == "GET" && if_range_holds(exchange, etag, last_modified)) {
      range = parse_byte_range(exchange.header("Range"), total);
    }
  }
  if (range.kind == ByteRange::Kind::unsatisfiable) {
    response.set_header("Content-Range", "bytes */" + std::to_string(total));
    exchange.answer_detail(416, "Range not satisfiable.");
    return;
  }
  int64_t first = 0;
  int64_t length = total;
  response.status = 200;
  if (range.kind == ByteRange::Kind::part) {
    first = range.first;
    length = range.length;
    response.status = 206;
    // Content-Range names the last byte, not the one after it: first 100 and length 50 of 1000
    // give "bytes 100-149/1000".
    response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                             std::to_string(first + length - 1) + "/" +
                                             std::to_string(total));
  }
  exchange.count_sent_body(
      [&audio, track_id](int64_t bytes) { audio.count_sent(track_id, bytes); });
  // Allocated once per answer and refilled on each call of the provider.
  auto block = std::make_shared<std::vector<char>>(kBlock);
  response.set_content_provider(
      static_cast<size_t>(length), "application/octet-stream",
      [track_id, version, first, block, &audio, &stop](size_t offset, size_t wanted,
                                                       httplib::DataSink& sink) {
        // Read again for every block, so a new rate takes effect in the middle of a transfer.
        const int64_t rate = audio.rate();
        size_t count = std::min(wanted, kBlock);
        if (rate > 0) {
          // Twenty blocks a second keep a paced transfer smooth.
          count = std::min(count, static_cast<size_t>(std::max(rate / 20, kSmallestPacedBlock)));
        }
        // offset counts from the start of this answer's body, so first shifts it to the position
        // in the audio.
        AudioSource::fill(track_id, version, first + static_cast<int64_t>(offset), block->data(),
                          count);
        if (!sink.write(block->data(), count)) {
          return false;
        }
        // Waits as long as the block should last: 5000 bytes at 100,000 a second give 50,000
        // microseconds. A false result from the wait makes the provider return false, which ends
        // the transfer; without pacing there is no wait.
        return rate <= 0 || stop.wait_for(std::chrono::microseconds(static_cast<int64_t>(count) *
                                                                    1'000'000 / rate));
      });
}

}  // namespace

// The handlers keep references to the catalogue, arbiter, controls and stop signal, so these must
// outlive the router's use of them; the signer is owned by the handlers.
void add_download_routes(Router& router, const Catalogue& catalogue, const DeviceArbiter& devices,
                         AudioControls& audio, const StopSignal& stop) {
  const auto signer = std::make_shared<const LocationSigner>();
  router.add(
      "GET", "/v4/catalog/tracks/{}/download/", Access::bearer,
      [&catalogue, &devices, signer](Exchange& exchange, const std::vector<int64_t>& numbers) {
        answer_location(exchange, numbers[0], catalogue, devices, *signer);
      });
  router.add("GET", "/v4/audio/{}", Access::open,
             [&audio, &stop, signer](Exchange& exchange, const std::vector<int64_t>& numbers) {
               stream_audio(exchange, numbers[0], audio, stop, *signer);
             });
}

}  // namespace crateway::devservice
