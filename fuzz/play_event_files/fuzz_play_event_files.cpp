// libFuzzer target for what the upload thread reads back from an events folder: the file name
// ("<play timestamp>.<track id>.pe.txt") and the enciphered content. Each input is parsed as a
// name; a name that parses must name the same event again once printed. The input is then
// written as an event file and read with PlayEvents::Event::content under the key of the parsed
// timestamp (or a fixed one): a content that reads must hold no zero byte. Last, the input up to
// its first zero byte, zero-filled and enciphered as the writer does, must read back exactly
// when it is an event text (a JSON object) and as damaged when it is not. A violation aborts.
//
// Single-threaded, driven by libFuzzer. The file lives in a temporary folder made on the first
// input and removed at exit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "events/play_event_cipher.h"
#include "events/play_event_file_name.h"
#include "events/play_events.h"
#include "host_harness/temp_folder.h"
#include "json/json.h"
#include "os/files.h"

namespace {

constexpr uint32_t kFixedTimestamp = 1700000000;

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz_play_event_files: %s\n%s\n", what, detail.c_str());
  std::abort();
}

void check_name(const std::string& name, const crateway::PlayEventName& parsed) {
  if (parsed.timestamp == 0 || parsed.track_id <= 0) {
    fail("a parsed name has a zero or negative number", name);
  }
  if (parsed.timestamp > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    return;  // the writer never makes such a name
  }
  const std::string printed = crateway::os::file_name_of(
      crateway::play_event_path("ev", static_cast<int32_t>(parsed.timestamp), parsed.track_id));
  const auto again = crateway::parse_play_event_name(printed);
  if (!again || again->timestamp != parsed.timestamp || again->track_id != parsed.track_id) {
    fail("a printed name does not parse back", printed);
  }
}

crateway::PlayEventContent content_of(const std::string& path, const std::string& bytes,
                                      uint32_t timestamp) {
  crateway::os::remove_file(path);
  if (!bytes.empty() &&
      crateway::os::write_file(path, bytes.data(), bytes.size(), "wb") != bytes.size()) {
    fail("the input could not be written", path);
  }
  return crateway::PlayEvents::Event(path, timestamp, 1).content();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const crateway::harness::TempFolder folder("fuzz_play_events");
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto name = crateway::parse_play_event_name(input);
  if (name) {
    check_name(input, *name);
  }
  const uint32_t timestamp = name ? name->timestamp : kFixedTimestamp;
  const std::string path = folder.file("event.pe.txt");

  const crateway::PlayEventContent content = content_of(path, input, timestamp);
  if (content.reading == crateway::PlayEventReading::text &&
      content.text.find('\0') != std::string::npos) {
    fail("a read content holds a zero byte", input);
  }

  std::string plain = input.substr(0, input.find('\0'));
  const std::string text = plain;
  plain.resize((plain.size() / crateway::kPlayEventBlockSize + 1) * crateway::kPlayEventBlockSize,
               '\0');
  const auto enciphered = crateway::encipher_play_event(plain, crateway::play_event_key(timestamp));
  if (!enciphered) {
    fail("a whole number of blocks does not encipher", input);
  }
  // A written event reads back as it was written when its text is an event text (a JSON
  // object), and is damaged otherwise.
  const crateway::PlayEventContent read_back = content_of(path, *enciphered, timestamp);
  const crateway::JsonPtr parsed(crateway::json_parse(text.c_str()));
  const bool event_text = parsed && parsed->kind == crateway::kJsonObject;
  const bool as_written =
      event_text ? read_back.reading == crateway::PlayEventReading::text && read_back.text == text
                 : read_back.reading == crateway::PlayEventReading::damaged;
  if (!as_written) {
    fail("a written event does not read back as it was written", text);
  }
  return 0;
}
