// The upload thread against the reference service over TLS, on the driven clock: which answers
// end an event, retries until every event has arrived exactly once, texts with quotes and line
// breaks that still make an event the service keeps, a damaged file that does not hold back the
// others, and a stop that cuts the post in flight without losing its event.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "browser_standin/browser_standin.h"
#include "client/settings.h"
#include "devservice/dev_service.h"
#include "driven_stop.h"
#include "events/play_event_text.h"
#include "events/play_event_upload_thread.h"
#include "events/play_events.h"
#include "json/json.h"
#include "net/networking.h"
#include "net/transport_code.h"
#include "os/files.h"
#include "support/file_bytes.h"
#include "support/live_service_test.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/service_faults.h"

namespace crateway {
namespace {

using namespace std::chrono_literals;

// Writes play events as files into the fixture's data folder, lets a PlayEventUploadThread post
// them, and judges the outcome by the files still queued, the posts counted and the events the
// service kept. Two kinds of time are at work: the thread's pauses pass on the driven clock, only
// when a test advances it, while network answers need real time. turn_until() moves both on,
// soon() waits in real time alone. A thread must be stopped before the folder and network layer it
// uses go away, which TearDown() does unless the test has stopped it already.
constexpr uint32_t kSleepMs = 100;
// Used both to place faults and to count posts, so the two always speak of the same requests.
constexpr const char* kPlayPath = "/v4/events/play/";
constexpr int32_t kTimestamp = 1798761600;

// The final answer of one request, waited for in real time (this waits for the network).
class FinalAnswer {
 public:
  // A static function with a context pointer, as the network layer's callback wants it. Progress
  // reports are passed over, or the first of them would end the wait with no answer in hand.
  static bool record(void* context, const ApiResponse& response) {
    if (response.status == kTransportProgress) {
      return true;
    }
    auto& answer = *static_cast<FinalAnswer*>(context);
    std::lock_guard<std::mutex> held(answer.mutex_);
    // A final response without data still sets body_, to an empty string, so a failed request ends
    // the wait at once instead of running into the time limit. The length is passed explicitly, so
    // the data need not end in a zero byte.
    answer.body_ = response.data != nullptr ? std::string(response.data, response.length) : "";
    answer.changed_.notify_all();
    return true;
  }

  // Gives no value if 60 seconds pass without a final response. The condition is tested before
  // sleeping, so an answer that came before this call is not missed.
  std::optional<std::string> wait() {
    std::unique_lock<std::mutex> held(mutex_);
    changed_.wait_for(held, 60s, [&] { return body_.has_value(); });
    return body_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Empty until the final response arrives, which keeps "no answer yet" apart from an answer with
  // an empty body. Guarded by mutex_.
  std::optional<std::string> body_;
};

class PlayEventUpload : public testing::LiveServiceTest {
 protected:
  // Hides the base class's function of the same name, so it has to call that one itself, and
  // first: sign_in() needs the running service. The token is fetched once for a suite and shared
  // by its tests.
  static void SetUpTestSuite() {
    LiveServiceTest::SetUpTestSuite();
    bearer_ = sign_in();
    ASSERT_FALSE(bearer_.empty()) << "no access token from the service";
  }

  // The authorisation page and the code grant, as a host's login would run them.
  static std::string sign_in() {
    // The same address goes into the authorisation request and the token request, because the code
    // grant of OAuth has the service compare the two.
    const std::string redirect_uri = "https://host.example/callback";
    const auto code = standin::authorise_in_browser(
        fmt::format("{}/auth/o/authorize/?client_id={}&response_type=code&redirect_uri={}",
                    service().base_url(), devservice::kDemoClientId, redirect_uri),
        service().ca_file());
    if (!code) {
      return "";
    }
    networking layer(service().base_url(), service().ca_file());
    ApiRequest request("/auth/o/token/");
    request.set_method(kApiPost);
    request.add_parameter("client_id", devservice::kDemoClientId);
    request.add_parameter("code", *code);
    request.add_parameter("redirect_uri", redirect_uri);
    request.add_parameter("grant_type", "authorization_code");
    FinalAnswer answer;
    layer.send(request, &FinalAnswer::record, &answer);
    const std::optional<std::string> body = answer.wait();
    const JsonPtr tokens(json_parse(body ? body->c_str() : nullptr));
    const JsonValue* access = json_get_string(tokens.get(), "access_token");
    // The returned string is made before tokens goes out of scope, so it does not depend on the
    // parsed tree.
    return access != nullptr ? access->value.string : "";
  }

  // The authorization is set before the thread starts, so that its first post already carries the
  // token. The closing settle(1) lets the thread reach its sleep on the driven clock before a test
  // counts wakeups or writes an event.
  void SetUp() override {
    LiveServiceTest::SetUp();
    layer_ = std::make_unique<networking>(service().base_url(), service().ca_file());
    layer_->set_authorization("Bearer " + bearer_);
    upload_ = std::make_unique<PlayEventUploadThread>(events_, *layer_, kSleepMs);
    upload_->start("cw0-upload");
    ASSERT_TRUE(clock_->settle(1));
  }

  // The service is shared by the tests of a suite, so an access log callback left in place would
  // go on running in later tests. stopped_ keeps a thread that the test stopped itself from being
  // stopped again.
  void TearDown() override {
    if (!stopped_) {
      testing::stop_on_driven_clock(*upload_, *clock_, kSleepMs);
    }
    service().set_access_log({});
    LiveServiceTest::TearDown();
  }

  // Records with the same timestamp need different track ids: the file name is built from these
  // two, and a second record with both alike would replace the first.
  static std::unique_ptr<TrackPlayEvent> played_record(int64_t track_id,
                                                       int32_t timestamp = kTimestamp) {
    auto record = std::make_unique<TrackPlayEvent>();
    record->track_id = track_id;
    record->play_timestamp = timestamp;
    record->device_id = "device";
    record->client_id = devservice::kDemoClientId;
    record->stream_quality = "hq";
    record->length = 300;
    record->counted = 3;
    EXPECT_TRUE(record->allocate_heatmap());
    record->heatmap[1] = 2;
    return record;
  }

  // Writes the event of a played record and returns its text.
  std::string write_event(std::unique_ptr<TrackPlayEvent> record) {
    // Taken before the write, which consumes the record.
    const std::string text = play_event_text(*record);
    EXPECT_TRUE(events_.write(std::move(record)));
    return text;
  }
  std::string write_event(int64_t track_id, int32_t timestamp = kTimestamp) {
    return write_event(played_record(track_id, timestamp));
  }

  // Leaves out temporary files and those set aside as ".bad". An empty result therefore means that
  // each event was either finished or set aside, not that it arrived.
  std::vector<std::string> queued() const {
    std::vector<std::string> names = os::list_files(data_.path());
    names.erase(
        std::remove_if(names.begin(), names.end(),
                       [](const std::string& name) { return !os::ends_with(name, ".pe.txt"); }),
        names.end());
    return names;
  }

  // Counts each request to the play path whatever its answer, so posts that a fault refused and
  // repeated posts are included.
  static size_t posts() {
    const auto requests = service().requests();
    return std::count_if(requests.begin(), requests.end(),
                         [](const auto& request) { return request.path == kPlayPath; });
  }

  // Turns the thread one sleep interval at a time, with real time between turns for the
  // request threads, until done() holds. False after twenty seconds.
  bool turn_until(const std::function<bool()>& done) {
    // The limit runs on the real clock, because driven time moves only through this loop. done()
    // is tested before the first turn, so no driven time passes if it holds already.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) {
        return false;
      }
      clock_->advance(kSleepMs);
      // The result is not checked: the thread may be waiting for the network instead of sleeping,
      // and done() together with the time limit decides how the loop ends.
      clock_->settle(1);
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  inline static std::string bearer_;

  // The declaration order matters here. The driven clock is in place before anything that may
  // sleep on it, and upload_, which works on events_ and *layer_, comes after both and is
  // destroyed before them.
  testing::ManualClockScope clock_;
  testing::LogCapture log_;
  PlayEvents events_{log_.logger(), data_.path()};
  std::unique_ptr<networking> layer_;
  std::unique_ptr<PlayEventUploadThread> upload_;
  // Must be set by a test that stops upload_ itself, and cleared again if it starts a new one, or
  // TearDown() would stop the wrong number of times.
  bool stopped_ = false;
};

struct AnswerCase {
  int status;
  size_t posts;     // until the file is gone
  size_t accepted;  // events the service kept
};

class PlayEventAnswers : public PlayEventUpload,
                         public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(PlayEventAnswers, AnswerEndsTheEventOrHasItSentAgain) {
  const AnswerCase& test = GetParam();
  // The fault answers the first post in the service's place. With 503 the event is posted again
  // and kept, giving 2 posts and 1 event. With 200 the thread takes the event as delivered
  // although the service kept nothing, giving 1 and 0.
  service().set_fault(kPlayPath, testing::make_fault(test.status, -1, 0, 1));
  const std::string text = write_event(1001);

  ASSERT_TRUE(turn_until([&] { return queued().empty(); }));
  // Five more intervals after the queue is empty, so that a post too many would have time to show
  // up in the count.
  ASSERT_TRUE(clock_->advance_in_steps(5 * kSleepMs, kSleepMs, 1));
  EXPECT_EQ(posts(), test.posts);
  EXPECT_EQ(service().play_events(), std::vector<std::string>(test.accepted, text));
}

// 200 and 404 end the event, 401 and 503 keep its file for another post. 401 and 404 differ
// although both are client errors: only the first can turn out otherwise on a later try.
INSTANTIATE_TEST_SUITE_P(Statuses, PlayEventAnswers,
                         ::testing::Values(AnswerCase{200, 1, 0}, AnswerCase{404, 1, 0},
                                           AnswerCase{401, 2, 1}, AnswerCase{503, 2, 1}),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) {
                           return std::to_string(info.param.status);
                         });

// Waits in real time, bounded, for what only request threads and the upload thread do.
bool soon(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST_F(PlayEventUpload, AWrittenEventIsPostedAtOnceAndAFailedPostOneIntervalAfterItsAnswer) {
  service().set_fault(kPlayPath, testing::make_fault(503, -1, 0, 1));
  // Read before the write, so that the wakeups counted from here on include the one the write
  // causes.
  const uint64_t asleep = clock_->wakeups();
  const std::string text = write_event(1001);

  // No driven time passes: the write wakes the thread, the answer wakes it again.
  ASSERT_TRUE(soon([&] { return posts() == 1 && clock_->wakeups() >= asleep + 2; }));
  ASSERT_TRUE(clock_->settle(1));
  // Stops one millisecond short of the interval, at 99 of 100. The 20 ms of real time that follow
  // give a post sent too early the chance to reach the service and be counted. The last
  // millisecond below then completes the pause.
  clock_->advance(kSleepMs - 1);
  ASSERT_TRUE(clock_->settle(1));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(posts(), 1u) << "sent again before its interval";
  clock_->advance(1);
  ASSERT_TRUE(soon([&] { return queued().empty(); }));
  EXPECT_EQ(posts(), 2u);
  EXPECT_EQ(service().play_events(), std::vector<std::string>{text});

  // Woken by the write, each answer and the end of the pause: nothing left to send, the
  // thread sleeps however much time passes, once the pause after the last answer is over.
  ASSERT_TRUE(soon([&] { return clock_->wakeups() >= asleep + 4; }));
  ASSERT_TRUE(clock_->settle(1));
  const uint64_t idle = clock_->wakeups();
  clock_->advance(60 * 1000);
  ASSERT_TRUE(clock_->settle(1));
  // One wakeup ends the pause after the last answer. A thread that polled every 100 ms would have
  // many turns in these 60 seconds, so exactly one more shows that it sleeps until a write wakes
  // it.
  EXPECT_EQ(clock_->wakeups(), idle + 1);
}

TEST_F(PlayEventUpload, WithEveryOtherPostFailingEveryEventArrivesExactlyOnce) {
  // Makes one post fail. The access log callback calls it again after each 201, which gives the
  // sequence 503, 201, 503, 201 and so on.
  auto fail_next_post = [] { service().set_fault(kPlayPath, testing::make_fault(503, -1, 0, 1)); };
  fail_next_post();
  // Captures the lambda by value, because the service holds this callback until TearDown() clears
  // it, after the test body has returned.
  service().set_access_log([fail_next_post](const std::string& line) {
    if (line == fmt::format("POST {} 201", kPlayPath)) {
      fail_next_post();
    }
  });
  std::vector<std::string> written;
  for (int64_t track = 1001; track <= 1005; ++track) {
    written.push_back(write_event(track));
  }

  ASSERT_TRUE(turn_until([&] { return queued().empty(); }));
  std::vector<std::string> arrived = service().play_events();
  // Both lists are sorted, as the test asks that each event arrives once and not in which order.
  std::sort(arrived.begin(), arrived.end());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(arrived, written);
  // Five events with one refused and one accepted post each make 10.
  EXPECT_EQ(posts(), 2 * written.size());
}

struct EventTexts {
  const char* label;
  std::string device_id;
  std::string client_id;
  std::string client_version;
  std::string stream_quality;
};

// GoogleTest finds this by its argument's namespace and uses it to name the parameter in messages.
// Without it the raw bytes of the struct would be printed.
void PrintTo(const EventTexts& texts, std::ostream* out) {
  *out << texts.label;
}

class PlayEventTexts : public PlayEventUpload, public ::testing::WithParamInterface<EventTexts> {};

// Whether every JSON string of text is free of raw control bytes, as strict JSON wants it: a
// lenient parser takes a raw line break inside a string, a strict service does not.
bool strings_are_strict(const std::string& text) {
  // Line breaks between members are allowed in JSON, so control bytes count only while this is
  // true.
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    // As a signed char, a UTF-8 byte such as 0xC3 would be negative and pass for a control byte in
    // the comparison with 0x20.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!in_string) {
      in_string = byte == '"';
    } else if (byte == '\\') {
      // Skips the byte after a backslash. An escaped quote then does not end the string, while in
      // "\\" followed by a quote the second backslash is skipped and the quote does end it.
      ++i;
    } else if (byte == '"') {
      in_string = false;
    } else if (byte < 0x20) {
      return false;
    }
  }
  return true;
}

std::string text_member(const JsonValue* event, const char* name) {
  const JsonValue* member = json_get_string(event, name);
  // A missing member gives a marker text instead of a null pointer to follow, so the comparison
  // fails with a readable message.
  return member != nullptr ? member->value.string : "(no text member)";
}

TEST_P(PlayEventTexts, EveryTextArrivesAsItIsInAnEventTheServiceKeeps) {
  const EventTexts& texts = GetParam();
  auto record = played_record(1001);
  record->client_version = texts.client_version;
  record->device_id = texts.device_id;
  record->client_id = texts.client_id;
  record->stream_quality = texts.stream_quality;
  write_event(std::move(record));

  ASSERT_TRUE(turn_until([&] { return queued().empty(); }));
  const std::vector<std::string> kept = service().play_events();
  ASSERT_EQ(kept.size(), 1u) << "the service refused the post";
  const JsonPtr event(json_parse(kept[0].c_str()));
  ASSERT_NE(event, nullptr) << kept[0];
  EXPECT_TRUE(strings_are_strict(kept[0])) << kept[0];
  // The event text has ten members. A text that broke out of its string and added a member would
  // change this count, and the check of item_id below would catch one that took the place of the
  // real id.
  EXPECT_EQ(json_count(event.get()), 10) << kept[0];
  const JsonValue* item_id = json_get_int(event.get(), "item_id");
  ASSERT_NE(item_id, nullptr);
  EXPECT_EQ(item_id->value.integer, 1001);
  EXPECT_EQ(text_member(event.get(), "device_id"), texts.device_id);
  EXPECT_EQ(text_member(event.get(), "client_id"), texts.client_id);
  EXPECT_EQ(text_member(event.get(), "client_version"), texts.client_version);
  EXPECT_EQ(text_member(event.get(), "stream_quality"), texts.stream_quality);
  EXPECT_EQ(text_member(event.get(), "sdk_version"), kSdkVersion);
}

// Left unescaped, the quote in ForgedMember would close the stream_quality string and the rest
// would be read as JSON of its own. The trailing backslash of the device id would likewise swallow
// that string's closing quote.
INSTANTIATE_TEST_SUITE_P(
    Texts, PlayEventTexts,
    ::testing::Values(
        EventTexts{"Plain", "device", "client", "7.1.0", "hq"},
        EventTexts{"Quote", "deck \"A\"", "client", "7.1.0", "hq"},
        EventTexts{"LineBreaks", "device", "client\nsecond line\r\n", "7.1.0", "hq"},
        EventTexts{"ForgedMember", "device", "client", "7.1.0", "x\", \"item_id\": 666"},
        EventTexts{"BackslashAndControlBytes", "C:\\decks\\", "client", "7.1.0\t\x01", "hq"},
        EventTexts{"Utf8", "Plattenspieler \xC3\xBC", "client", "7.1.0", "\xE2\x99\xAB"}),
    [](const ::testing::TestParamInfo<EventTexts>& info) { return info.param.label; });

TEST_F(PlayEventUpload, ADamagedFileIsSetAsideAndTheOthersStillArrive) {
  const std::string damaged = fmt::format("{}.1001.pe.txt", kTimestamp - 60);
  // Put in place directly, not through events_.write(), as that would make a good file. It has 11
  // bytes, no whole cipher block, and a timestamp one minute before the good event's.
  testing::write_bytes(data_.file(damaged), "not sixteen");
  const std::string text = write_event(1002);

  ASSERT_TRUE(turn_until([&] { return queued().empty(); }));
  EXPECT_EQ(service().play_events(), std::vector<std::string>{text});
  EXPECT_EQ(testing::read_bytes(data_.file(damaged + ".bad")), "not sixteen");
  EXPECT_EQ(log_.take(), std::vector<std::string>{fmt::format(
                             "warning Play event file {} cannot be read; moved aside to {}.bad.",
                             damaged, damaged)});
}

// The real events folder, except that its first reads fail the way a file that cannot be
// opened for want of descriptors does (PlayEventFiles exhausts the descriptors for real).
class EventsReadLater final : public IPlayEvents {
 public:
  EventsReadLater(PlayEvents& events, int failing_reads)
      : events_(events), failing_reads_(failing_reads) {}

  // Counts down only when there is an event to hand out, so turns that find an empty folder use up
  // no failure. The file itself is untouched, and a later call finds it again.
  std::unique_ptr<IPlayEvent> next() override {
    std::unique_ptr<IPlayEvent> event = events_.next();
    if (event && failing_reads_.load() > 0) {
      --failing_reads_;
      return std::make_unique<NotNow>(std::move(event));
    }
    return event;
  }
  bool remove(std::unique_ptr<IPlayEvent> event) override {
    return events_.remove(std::move(event));
  }
  bool set_aside(std::unique_ptr<IPlayEvent> event) override {
    return events_.set_aside(std::move(event));
  }
  // Hands out the real folder's signal, so a write through the fixture's events_ also wakes a
  // thread that was built on this wrapper.
  os::WakeSignal& upload_wake() override { return events_.upload_wake(); }
  int failing_reads() const { return failing_reads_.load(); }

 private:
  // Owns the real event and passes on its path, so that whoever handles the file by path still
  // reaches the right one. Only the reading is replaced.
  class NotNow final : public IPlayEvent {
   public:
    explicit NotNow(std::unique_ptr<IPlayEvent> event) : event_(std::move(event)) {}
    PlayEventContent content() const override { return {PlayEventReading::not_now, {}}; }
    const std::string& path() const override { return event_->path(); }

   private:
    std::unique_ptr<IPlayEvent> event_;
  };

  PlayEvents& events_;
  // Atomic because the upload thread counts it down while the test's thread may read it.
  std::atomic<int> failing_reads_;
};

TEST_F(PlayEventUpload, AFileThatCannotBeReadForNowStaysAndIsSentOnceItCanBe) {
  // The fixture's own thread has to go first, or it would read the same folder without the
  // failures and send the event itself.
  testing::stop_on_driven_clock(*upload_, *clock_, kSleepMs);
  stopped_ = true;
  EventsReadLater events(events_, 3);
  PlayEventUploadThread upload(events, *layer_, kSleepMs);
  upload.start("cw0-upload");
  ASSERT_TRUE(clock_->settle(1));
  const std::string text = write_event(1001);
  log_.take();

  ASSERT_TRUE(turn_until([&] { return queued().empty(); }));
  testing::stop_on_driven_clock(upload, *clock_, kSleepMs);
  // Zero shows that the three failing reads really took place, and the event was sent only after
  // them.
  EXPECT_EQ(events.failing_reads(), 0);
  EXPECT_EQ(service().play_events(), std::vector<std::string>{text});
  // Lists the whole folder and not queued(), which would hide a ".bad" file.
  EXPECT_TRUE(os::list_files(data_.path()).empty()) << "nothing set aside";
  EXPECT_EQ(log_.take(), std::vector<std::string>{});
}

TEST_F(PlayEventUpload, StopCutsThePostInFlightAndKeepsItsFileForTheNextStart) {
  // Twenty bytes of answer, one a second.
  service().set_fault(kPlayPath, testing::make_drip_fault(1000));
  const std::string text = write_event(1001);
  // One post counted means that the request has reached the service while its answer is still
  // dripping, so the stop below meets a post in flight.
  ASSERT_TRUE(turn_until([&] { return posts() == 1; }));

  const auto start = std::chrono::steady_clock::now();
  testing::stop_on_driven_clock(*upload_, *clock_, kSleepMs);
  stopped_ = true;
  // A bound on a hang, not a speed target.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(queued().size(), 1u) << "the event of the cut post is gone";

  // The service kept the event before its answer dripped; the next thread sends it again.
  service().clear_faults();
  upload_ = std::make_unique<PlayEventUploadThread>(events_, *layer_, kSleepMs);
  upload_->start("cw0-upload");
  // TearDown() must stop this new thread, although the test has already stopped the one before it.
  stopped_ = false;
  ASSERT_TRUE(turn_until([&] { return queued().empty(); }));
  // Two copies of one text: a cut post leaves open whether the service kept the event, and the
  // file is kept, so the event is sent twice rather than lost.
  EXPECT_EQ(service().play_events(), std::vector<std::string>(2, text));
}

}  // namespace
}  // namespace crateway
