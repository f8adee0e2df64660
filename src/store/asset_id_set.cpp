// AssetIdSet (see asset_id_set.h), under the store lock; each statement under the database lock.
#include "store/asset_id_set.h"

#include <mutex>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

namespace crateway {

AssetIdSet::AssetIdSet(LibraryDatabase& database, const std::string& table, uint64_t capacity)
    : database_(database),
      capacity_(capacity),
      select_sql_(fmt::format("SELECT id FROM {}", table)),
      insert_sql_(fmt::format("INSERT INTO {} VALUES (?)", table)),
      delete_sql_(fmt::format("DELETE FROM {} WHERE id = ?", table)) {}

void AssetIdSet::load() {
  const std::lock_guard<std::mutex> hold(database_.lock());
  std::vector<int64_t> beyond_capacity;
  {
    SQLite::Statement select(database_.connection(), select_sql_);
    while (select.executeStep()) {
      const int64_t id = select.getColumn(0).getInt64();
      if (ids_.size() < capacity_) {
        ids_.insert(id);
      } else {
        beyond_capacity.push_back(id);
      }
    }
  }
  // Deleted once the reading is over, so the walk sees the table as it was.
  for (const int64_t id : beyond_capacity) {
    SQLite::Statement remove(database_.connection(), delete_sql_);
    remove.bind(1, id);
    remove.exec();
  }
}

bool AssetIdSet::add(int64_t id) {
  if (contains(id)) {
    return true;
  }
  {
    const std::lock_guard<std::mutex> hold(database_.lock());
    SQLite::Statement insert(database_.connection(), insert_sql_);
    insert.bind(1, id);
    insert.exec();
  }
  ids_.insert(id);
  return true;
}

bool AssetIdSet::remove(int64_t id) {
  if (!contains(id)) {
    return false;
  }
  try {
    const std::lock_guard<std::mutex> hold(database_.lock());
    SQLite::Statement remove(database_.connection(), delete_sql_);
    remove.bind(1, id);
    remove.exec();
  } catch (const std::exception&) {
    // A track whose id left only the memory would be neither kept nor ever evicted.
    return false;
  }
  ids_.erase(id);
  return true;
}

}  // namespace crateway
