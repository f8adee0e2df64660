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
#include <vector>

#include "audio_source.h"
#include "catalogue.h"
#include "device_arbiter.h"
#include "flow_endpoints.h"
#include "router.h"
#include "stop_signal.h"

namespace crateway::devservice {
namespace {

constexpr size_t kBlock = 1 << 20;
constexpr int64_t kSmallestPacedBlock = 1024;
constexpr const char* kStreamQuality = "hq";

class LocationSigner {
 public:
  LocationSigner() { RAND_bytes(key_.data(), static_cast<int>(key_.size())); }

  std::string signature(int64_t track_id) const {
    const std::string text = std::to_string(track_id);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data(), &size);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < std::min(size, 16U); ++i) {
      hex += kDigits[digest[i] >> 4];
      hex += kDigits[digest[i] & 15];
    }
    return hex;
  }

 private:
  std::array<unsigned char, 32> key_{};
};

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

void stream_audio(Exchange& exchange, int64_t track_id, const DownloadSettings& settings,
                  const StopSignal& stop, const LocationSigner& signer) {
  const int64_t length = AudioSource::length(track_id);
  if (length == 0) {
    exchange.answer_detail(404, "Not found.");
    return;
  }
  if (exchange.has_param("sig") && exchange.param("sig") != signer.signature(track_id)) {
    exchange.answer_detail(403, "Bad signature.");
    return;
  }
  auto block = std::make_shared<std::vector<char>>(kBlock);
  exchange.response().status = 200;
  exchange.response().set_content_provider(
      static_cast<size_t>(length), "application/octet-stream",
      [track_id, block, &settings, &stop](size_t offset, size_t wanted, httplib::DataSink& sink) {
        const int64_t rate = settings.audio_rate.load();
        size_t count = std::min(wanted, kBlock);
        if (rate > 0) {
          // Twenty blocks a second keep a paced transfer smooth.
          count = std::min(count, static_cast<size_t>(std::max(rate / 20, kSmallestPacedBlock)));
        }
        AudioSource::fill(track_id, static_cast<int64_t>(offset), block->data(), count);
        if (!sink.write(block->data(), count)) {
          return false;
        }
        return rate <= 0 || stop.wait_for(std::chrono::microseconds(static_cast<int64_t>(count) *
                                                                    1'000'000 / rate));
      });
}

}  // namespace

void add_download_routes(Router& router, const Catalogue& catalogue, const DeviceArbiter& devices,
                         const DownloadSettings& settings, const StopSignal& stop) {
  const auto signer = std::make_shared<const LocationSigner>();
  router.add(
      "GET", "/v4/catalog/tracks/{}/download/", Access::bearer,
      [&catalogue, &devices, signer](Exchange& exchange, const std::vector<int64_t>& numbers) {
        answer_location(exchange, numbers[0], catalogue, devices, *signer);
      });
  router.add("GET", "/v4/audio/{}", Access::open,
             [&settings, &stop, signer](Exchange& exchange, const std::vector<int64_t>& numbers) {
               stream_audio(exchange, numbers[0], settings, stop, *signer);
             });
}

}  // namespace crateway::devservice
