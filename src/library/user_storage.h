// The storage of one logged-in user: the user's database in the user folder, with its backup.
// Made by the library facade each time it starts for a user and destroyed (the database making
// its closing backup) when the library stops at logout or closes.
#ifndef CRATEWAY_LIBRARY_USER_STORAGE_H
#define CRATEWAY_LIBRARY_USER_STORAGE_H

#include <cstdint>
#include <memory>
#include <string>

#include <spdlog/logger.h>

#include "db/library_database.h"

namespace crateway {

class UserStorage {
 public:
  // Runs the database start-up, cleaning a database grown past database_size_limit bytes;
  // throws when the database file cannot be opened.
  UserStorage(std::shared_ptr<spdlog::logger> logger, int64_t user_id, std::string user_folder,
              uint64_t database_size_limit);
  UserStorage(const UserStorage&) = delete;
  UserStorage& operator=(const UserStorage&) = delete;

  int64_t user_id() const { return user_id_; }
  const std::string& user_folder() const { return user_folder_; }
  LibraryDatabase& database() { return database_; }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  int64_t user_id_;
  std::string user_folder_;
  LibraryDatabase database_;
};

}  // namespace crateway

#endif  // CRATEWAY_LIBRARY_USER_STORAGE_H
