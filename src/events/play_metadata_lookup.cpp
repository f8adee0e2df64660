// The metadata lookup of a play record; see play_metadata_lookup.h.
#include "events/play_metadata_lookup.h"

#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

namespace crateway {

// Fills the record from one query on the track's row, turning a thrown exception into a log line
// and false; a missing row or a refused length leaves the record unchanged.
bool look_up_play_metadata(LibraryDatabase& database, const IAssetDetails& details,
                           spdlog::logger& logger, TrackPlayEvent& record) {
  try {
    // A table name cannot be a bound parameter, so it is formatted into the text; the id is bound.
    const std::string sql = fmt::format("SELECT length_ms,stream_quality FROM {0} WHERE {0}.id = ?",
                                        details.details_table());
    // Declared before the statement, so the statement is destroyed while the lock is still held,
    // also when something throws.
    std::lock_guard<std::mutex> held(database.lock());
    SQLite::Statement query(database.connection(), sql);
    query.bind(1, static_cast<int64_t>(record.track_id));
    if (!query.executeStep()) {
      return false;
    }
    // Read as 64 bits so the check sees the full value: 2147483647 passes, 2147483648 is refused
    // instead of being narrowed.
    const int64_t length = query.getColumn(0).getInt64();
    if (length < 0 || length > std::numeric_limits<int32_t>::max()) {
      // A heatmap for such a length would be nonsense, or take gigabytes.
      throw std::out_of_range(fmt::format("length_ms {} is out of range", length));
    }
    record.length = static_cast<int32_t>(length);
    record.stream_quality = query.getColumn(1).getString();
    return true;
  } catch (const std::exception& error) {
    logger.error("Analytics failed to add metadata to track {}: {}.", record.track_id,
                 error.what());
    return false;
  }
}

}  // namespace crateway
