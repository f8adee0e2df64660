// UserStorage (see user_storage.h), made by the library's start on the thread that logs in.
#include "library/user_storage.h"

#include <utility>

namespace crateway {

UserStorage::UserStorage(std::shared_ptr<spdlog::logger> logger, int64_t user_id,
                         std::string user_folder, uint64_t database_size_limit)
    : logger_(logger),
      user_id_(user_id),
      user_folder_(std::move(user_folder)),
      database_(std::move(logger), user_folder_ + "/sqlite3.db", user_folder_ + "/backup.db",
                database_size_limit) {}

}  // namespace crateway
