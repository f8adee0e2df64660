// AssetIdSet: the ids of one id table ("track_cache" or "track_locker") kept in memory, with the
// table's capacity. The set in memory changes only after the table did, so the two agree
// whatever the database does.
//
// Used by AssetStore under the store lock; each statement runs under the database lock, which
// is taken here and held for that statement only.
#ifndef CRATEWAY_STORE_ASSET_ID_SET_H
#define CRATEWAY_STORE_ASSET_ID_SET_H

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "db/library_database.h"

namespace crateway {

class AssetIdSet {
 public:
  AssetIdSet(LibraryDatabase& database, const std::string& table, uint64_t capacity);

  // Reads the table in its order: ids up to the capacity go into the set, the rest are deleted
  // from the table. Database errors are thrown.
  void load();
  // True at once for an id already present; otherwise inserts the row, then the id. Database
  // errors are thrown, and the id is then not added.
  bool add(int64_t id);
  // Deletes the row, then the id. False for an id not present, and when the database refuses
  // the delete: the id then stays, as its row did.
  bool remove(int64_t id);

  bool contains(int64_t id) const { return ids_.count(id) != 0; }
  size_t size() const { return ids_.size(); }
  bool full() const { return ids_.size() >= capacity_; }
  const std::set<int64_t>& ids() const { return ids_; }

 private:
  LibraryDatabase& database_;
  const uint64_t capacity_;
  const std::string select_sql_;
  const std::string insert_sql_;
  const std::string delete_sql_;
  std::set<int64_t> ids_;
};

}  // namespace crateway

#endif  // CRATEWAY_STORE_ASSET_ID_SET_H
