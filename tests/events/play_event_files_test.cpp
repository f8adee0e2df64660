// Event files on disk: the exact event text, the 16-byte fill, the encipherment checked with
// the openssl command line, the names next() accepts, the reading back (a damaged file told from
// one that cannot be read for now), and the leftovers of interrupted writes.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "events/play_event_cipher.h"
#include "events/play_event_file_name.h"
#include "events/play_event_text.h"
#include "events/play_events.h"
#include "host_harness/temp_folder.h"
#include "os/files.h"
#include "support/file_bytes.h"
#include "support/log_capture.h"

namespace crateway {
namespace {

using testing::read_bytes;
using testing::write_bytes;

// Writes played records through PlayEvents into a temporary folder and checks the resulting files
// from both ends: their raw bytes, names and encipherment on disk, and what next() and content()
// make of them. The fixture's record() and file() share one default timestamp and track, so a
// record written with the defaults lands at the path file() gives. next() decides by the name
// whether a file is offered, and content() judges the bytes only when asked, so the tests can
// damage a file or block its reading between the two calls.
constexpr int32_t kTimestamp = 1798761600;
constexpr int64_t kTrack = 1042;

// Goes through unsigned char so that a byte from 0x80 up does not turn negative, and pads to two
// digits, since the openssl command reads the key and vector as byte pairs: a space gives "20",
// the digit 1 gives "31".
std::string to_hex(const std::string& bytes) {
  std::string hex;
  for (const unsigned char byte : bytes) {
    hex += fmt::format("{:02x}", byte);
  }
  return hex;
}

class PlayEventFiles : public ::testing::Test {
 protected:
  // events_ takes the logger, the folder's path and the wake signal here, so those three members
  // must be declared before it. They are then also destroyed after it.
  PlayEventFiles() : events_(log_.logger(), folder_.path(), upload_wake_) {}

  // A played record with the heatmap [3,0,1] and 2.5 seconds of play.
  std::unique_ptr<TrackPlayEvent> record(int32_t timestamp = kTimestamp,
                                         const std::string& device_id = "dev") {
    auto played = std::make_unique<TrackPlayEvent>();
    played->client_version = "7.1.0";
    played->track_id = kTrack;
    played->play_timestamp = timestamp;
    // Tenths of a second: 25 stands for 2.5 seconds, and the event text reports 2 because the
    // fraction is dropped.
    played->counted = 25;
    played->device_id = device_id;
    played->client_id = "client";
    played->stream_quality = "hq";
    played->length = 200;
    EXPECT_TRUE(played->allocate_heatmap());
    // Entry 1 is not set. The expected "[3,0,1]" therefore also relies on allocate_heatmap()
    // giving three entries that start at zero.
    played->heatmap[0] = 3;
    played->heatmap[2] = 1;
    return played;
  }

  // Must follow the naming of PlayEvents, timestamp then track then ".pe.txt", because tests read
  // files at this path that write() has created and plant files there for next() to find.
  std::string file(int32_t timestamp = kTimestamp) const {
    return folder_.file(fmt::format("{}.{}.pe.txt", timestamp, kTrack));
  }

  harness::TempFolder folder_;
  testing::LogCapture log_;
  os::WakeSignal upload_wake_;
  PlayEvents events_;
};

TEST_F(PlayEventFiles, EventTextIsExactlyTheServicesFormat) {
  EXPECT_EQ(play_event_text(*record()),
            "{\n\"item_id\": 1042,\n\"play_timestamp\": 1798761600,\n\"play_time_seconds\": 2,\n"
            "\"device_id\": \"dev\",\n\"client_id\": \"client\",\n\"client_version\": \"7.1.0\",\n"
            "\"sdk_version\": \"2.2.11\",\n\"stream_quality\": \"hq\",\n\"offline\": 0,\n"
            "\"heatmap\": \"[3,0,1]\"\n}");
}

TEST_F(PlayEventFiles, FileIsTheTextAndItsZeroByteFilledUpToSixteen) {
  // The size with an empty device id, 225 bytes here. Each character of a device id adds one byte,
  // so 30 characters make 255 bytes of text and 256 with the zero byte. The base must stay below
  // 256, or the unsigned subtraction in the loop would wrap.
  const size_t base = play_event_text(*record(kTimestamp, "")).size();
  // 256 is already a multiple of 16 and must not gain another block, while 257 needs 15 more bytes
  // and becomes 272. Both records go to the same path, the second replacing the first.
  for (const auto& [with_zero, file_size] : {std::pair<size_t, size_t>{256, 256}, {257, 272}}) {
    ASSERT_TRUE(events_.write(record(kTimestamp, std::string(with_zero - 1 - base, 'd'))));
    EXPECT_EQ(read_bytes(file()).size(), file_size) << "text and zero byte: " << with_zero;
  }
}

TEST_F(PlayEventFiles, OpensslDeciphersTheFileWithTheKeyFromTheTimestamp) {
  // The timestamp right-aligned in nine characters, four times with spaces between: the first
  // 32 bytes are the key, the 16 from byte 12 the vector.
  struct Keying {
    int32_t timestamp;
    std::string key;
    std::string vector;
  };
  // A timestamp of ten digits overflows the nine-character field and is not cut, so its copies
  // start every 11 bytes instead of every 10. The short timestamp 42 shows the left padding, and
  // its key ends with two spaces from the fourth copy.
  for (const Keying& keying :
       {Keying{kTimestamp, "1798761600 1798761600 1798761600", "798761600 179876"},
        Keying{42, "       42        42        42   ", "     42        4"}}) {
    ASSERT_TRUE(events_.write(record(keying.timestamp)));
    const std::string deciphered = folder_.file("deciphered");
    // The -nopad option matters: the fill is zero bytes, not the padding openssl expects by
    // default, which it would otherwise check and strip. Keeping the fill also lets the comparison
    // below cover it.
    const std::string command =
        fmt::format("openssl enc -d -aes-256-cbc -nopad -K {} -iv {} -in '{}' -out '{}'",
                    to_hex(keying.key), to_hex(keying.vector), file(keying.timestamp), deciphered);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    std::string expected = play_event_text(*record(keying.timestamp));
    // The zero byte goes on before the rounding, so a text whose length is a multiple of 16 still
    // gets one. For the first timestamp, 228 bytes of text become 229 and round up to 240.
    expected.push_back('\0');
    expected.resize((expected.size() + 15) / 16 * 16, '\0');
    EXPECT_EQ(read_bytes(deciphered), expected) << "timestamp " << keying.timestamp;
  }
}

TEST_F(PlayEventFiles, NextReadsBackWhatWriteWrote) {
  ASSERT_TRUE(events_.write(record()));
  const std::unique_ptr<IPlayEvent> event = events_.next();
  ASSERT_NE(event, nullptr);
  // The cast to a reference throws std::bad_cast if next() hands out another type, which fails the
  // test. found refers to the object that event owns.
  const auto& found = dynamic_cast<const PlayEvents::Event&>(*event);
  EXPECT_EQ(found.timestamp(), static_cast<uint32_t>(kTimestamp));
  EXPECT_EQ(found.track_id(), kTrack);
  const PlayEventContent content = event->content();
  EXPECT_EQ(content.reading, PlayEventReading::text);
  EXPECT_EQ(content.text, play_event_text(*record()));
}

// The file name holds the timestamp and the track but not the device id, so both records map to
// one name and the later write wins.
TEST_F(PlayEventFiles, TheSecondRecordOfTheSameSecondAndTrackReplacesTheFirst) {
  ASSERT_TRUE(events_.write(record(kTimestamp, "first-deck")));
  ASSERT_TRUE(events_.write(record(kTimestamp, "second-deck")));
  EXPECT_EQ(os::list_files(folder_.path()),
            std::vector<std::string>{fmt::format("{}.{}.pe.txt", kTimestamp, kTrack)});
  EXPECT_EQ(events_.next()->content().text, play_event_text(*record(kTimestamp, "second-deck")));
}

TEST_F(PlayEventFiles, ARecordWithoutHeatmapLeavesNoFile) {
  auto unplayed = record();
  unplayed->heatmap.reset();
  // True here means that nothing went wrong, not that a file exists: a record without a heatmap is
  // dropped without an error.
  EXPECT_TRUE(events_.write(std::move(unplayed)));
  EXPECT_TRUE(os::list_files(folder_.path()).empty());
}

TEST_F(PlayEventFiles, AFileReadWholeThatHoldsNoEventTextIsDamaged) {
  const auto enciphered = [](const std::string& plain) {
    return encipher_play_event(plain, play_event_key(kTimestamp)).value_or("");
  };
  struct Damage {
    const char* label;
    std::string bytes;
  };
  // Each case fails at a different point: "short" is 5 bytes and no whole block, the empty file
  // has no block at all, the third has two whole blocks under the key of timestamp 42, and the
  // last deciphers to 12 characters and 4 zero bytes but is no JSON object.
  for (const Damage& damage : {
           Damage{"not whole cipher blocks", "short"},
           Damage{"empty", ""},
           Damage{"enciphered under another key",
                  encipher_play_event(std::string(32, '{'), play_event_key(42)).value_or("")},
           Damage{"a text that is no JSON object",
                  enciphered(std::string("not an event").append(4, '\0'))},
       }) {
    write_bytes(file(), damage.bytes);
    // next() still offers the damaged file because its name is good. Nothing removes it here, so
    // the following round overwrites the same path.
    const auto event = events_.next();
    ASSERT_NE(event, nullptr);
    const PlayEventContent content = event->content();
    EXPECT_EQ(content.reading, PlayEventReading::damaged) << damage.label;
    EXPECT_EQ(content.text, "") << damage.label;
  }
}

// Lowers the process's descriptor limit to the lowest free descriptor, so that no file can be
// opened until the object is gone.
class DescriptorsExhausted {
 public:
  DescriptorsExhausted() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    // dup() returns the lowest free number, and RLIMIT_NOFILE is one above the highest number that
    // may be given out. With 0 to 4 open it returns 5, and a limit of 5 leaves no number to hand
    // out, while descriptors already open keep working.
    const int lowest_free = dup(0);
    close(lowest_free);
    rlimit lowered = saved_;
    // Only the soft limit goes down. The hard limit stays as saved, so the destructor can raise
    // the soft one again without privileges.
    lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorsExhausted() { setrlimit(RLIMIT_NOFILE, &saved_); }
  DescriptorsExhausted(const DescriptorsExhausted&) = delete;
  DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

 private:
  rlimit saved_{};
};

TEST_F(PlayEventFiles, AFileThatCannotBeOpenedForWantOfDescriptorsIsReadLater) {
  ASSERT_TRUE(events_.write(record()));
  // The event is fetched before the limit drops, because listing the folder needs a descriptor
  // too. The same event object is then read twice, which shows that not_now is no lasting verdict.
  const auto event = events_.next();
  ASSERT_NE(event, nullptr);
  {
    const DescriptorsExhausted exhausted;
    EXPECT_EQ(event->content().reading, PlayEventReading::not_now);
  }
  const PlayEventContent later = event->content();
  EXPECT_EQ(later.reading, PlayEventReading::text);
  EXPECT_EQ(later.text, play_event_text(*record()));
}

// Two slots on one data folder and user share the events folder: a login on one slot must not
// take away a file that the other slot is writing.
TEST_F(PlayEventFiles, TakingOverTheFolderRemovesOnlyWhatThisSlotsInterruptedWritesLeft) {
  const std::string event = fmt::format("{}.{}.pe.txt", kTimestamp, kTrack);
  const std::string of_slot_1 = event + play_event_temporary_mark(1);
  const std::string of_slot_2 = event + play_event_temporary_mark(2);
  for (const std::string& name : {event, of_slot_1 + "1234", of_slot_1 + "99", of_slot_2 + "77",
                                  event + ".bad", std::string("notes.tmp1")}) {
    write_bytes(folder_.file(name), "bytes");
  }
  // The constructor does the removing. The fixture's own events_ was built while the folder was
  // still empty, so it has taken none of these files.
  const PlayEvents taken_over(log_.logger(), folder_.path(), upload_wake_, 1);
  std::vector<std::string> left = os::list_files(folder_.path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{event, event + ".bad", of_slot_2 + "77", "notes.tmp1"}));

  const PlayEvents slot_2(log_.logger(), folder_.path(), upload_wake_, 2);
  EXPECT_FALSE(os::is_regular_file(folder_.file(of_slot_2 + "77")));
  ASSERT_TRUE(PlayEvents(log_.logger(), folder_.path(), upload_wake_, 1).write(record()));
  // The three are the event file just rewritten, its ".bad" neighbour and notes.tmp1.
  EXPECT_EQ(os::list_files(folder_.path()).size(), 3u) << "a whole write leaves no temporary file";
}

TEST_F(PlayEventFiles, SetAsideMovesAFileOutOfTheQueueAndWarns) {
  write_bytes(file(), "short");
  // Discards what was logged so far, so that the comparison below sees the warning of set_aside()
  // alone.
  log_.take();
  EXPECT_TRUE(events_.set_aside(events_.next()));
  EXPECT_EQ(events_.next(), nullptr);
  EXPECT_EQ(read_bytes(file() + ".bad"), "short");
  EXPECT_EQ(log_.take(), std::vector<std::string>{fmt::format(
                             "warning Play event file {}.{}.pe.txt cannot be read; moved aside "
                             "to {}.{}.pe.txt.bad.",
                             kTimestamp, kTrack, kTimestamp, kTrack)});
}

// With both flags false the file is left where it is, without a warning. A deleted file is never
// offered.
struct NameCase {
  const char* label;
  const char* name;
  bool offered;  // next() gives an event for it
  bool deleted;  // next() deleted it with the warning
};

class PlayEventNames : public PlayEventFiles, public ::testing::WithParamInterface<NameCase> {};

TEST_P(PlayEventNames, NextOffersOnlyWellNamedEventFiles) {
  const NameCase& test = GetParam();
  write_bytes(folder_.file(test.name), "0123456789abcdef");
  log_.take();

  // This call has to come first, because next() itself does the deleting and warning that the
  // following lines check.
  EXPECT_EQ(events_.next() != nullptr, test.offered);
  EXPECT_EQ(os::is_regular_file(folder_.file(test.name)), !test.deleted);
  const std::vector<std::string> warned = {
      fmt::format("warning Failed to parse play event filename in {}.", test.name)};
  EXPECT_EQ(log_.take(), test.deleted ? warned : std::vector<std::string>{});
}

// A name that ends in ".pe.txt" but does not parse is deleted, since it would otherwise stay in
// the queue for good. Other endings are not the queue's business and stay, which protects
// half-written and set-aside files. 99999999999 does not fit in 32 bits and counts as unparsable.
INSTANTIATE_TEST_SUITE_P(
    Names, PlayEventNames,
    ::testing::Values(NameCase{"Event", "1798761600.1042.pe.txt", true, false},
                      NameCase{"Notes", "notes.pe.txt", false, true},
                      NameCase{"ZeroTimestamp", "0.1042.pe.txt", false, true},
                      NameCase{"ZeroTrack", "1798761600.0.pe.txt", false, true},
                      NameCase{"TimestampOverflow", "99999999999.1042.pe.txt", false, true},
                      NameCase{"BeingWritten", "1798761600.1042.pe.txt.tmp1234", false, false},
                      NameCase{"SetAside", "1798761600.1042.pe.txt.bad", false, false},
                      NameCase{"OtherSuffix", "1798761600.1042.txt", false, false}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.label; });

}  // namespace
}  // namespace crateway
