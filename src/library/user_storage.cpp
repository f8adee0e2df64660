#include "library/user_storage.h"

#include "client/settings.h"
#include "os/files.h"

namespace crateway {

UserStorage::UserStorage(std::shared_ptr<spdlog::logger> logger, int64_t user_id,
                         std::string user_folder, const Settings& settings)
    : logger_(logger),
      user_id_(user_id),
      user_folder_(std::move(user_folder)),
      database_(std::move(logger), user_folder_ + "/sqlite3.db", user_folder_ + "/backup.db",
                static_cast<uint64_t>(settings.get_int64(kSettingDatabaseSizeLimit, 0))) {}

}  // namespace crateway
