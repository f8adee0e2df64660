// The account profile and the user folders (see account_profile.h), set up by the authorisation
// flow with the client lock held.
#include "auth/account_profile.h"

#include "auth/credential_files.h"
#include "client/client.h"
#include "json/json.h"
#include "os/files.h"

namespace crateway {
namespace {

// Turns an account's JSON text into the user's profile, id and folder paths. Setup clears the old
// profile and id, parses, creates the folders and then stores the id. The text's source decides
// the last step: saving it or clearing old files.
constexpr const char* kAccountFile = "u.txt";
constexpr const char* kStaleSuffix = ".str";

// Files ending in ".str" are left-overs of an older layout of the tracks folder.
void remove_stale_files(const std::string& tracks_folder) {
  for (const std::string& name : os::list_files(tracks_folder)) {
    // The suffix has four characters, so a name needs one more before it: "a.str" is removed, a
    // file named just ".str" stays.
    if (name.size() >= 5 && os::ends_with(name, kStaleSuffix)) {
      os::remove_in_folder(tracks_folder, name);
    }
  }
}

}  // namespace

std::optional<int64_t> account_user_id(const char* account_text) {
  JsonPtr account(json_parse(account_text));
  const JsonValue* id = account ? json_get_int(account.get(), "id") : nullptr;
  if (id == nullptr) {
    return std::nullopt;
  }
  // Returned by value, since the parsed tree is freed here.
  return id->value.integer;
}

bool set_up_profile(const ClientIdentity& identity, UserAccount& user, const char* account_text,
                    bool from_service) {
  // Reset before parsing, so a null or unusable text leaves no profile and id 0; the folder paths
  // keep their earlier values.
  user.profile.reset();
  user.user_id = 0;
  if (account_text == nullptr) {
    return false;
  }
  JsonPtr account(json_parse(account_text));
  const JsonValue* id = account ? json_get_int(account.get(), "id") : nullptr;
  if (id == nullptr) {
    return false;
  }
  user.user_id = id->value.integer;
  user.profile = std::move(account);
  const std::string decimal = std::to_string(user.user_id);

  // Id 42 gives folder "42" in the data folder, with "ev", "pl" and "tr" inside it.
  user.user_folder = os::join_path(identity.data_folder, decimal);
  user.events_folder = os::join_path(*user.user_folder, "ev");
  user.playlists_folder = os::join_path(*user.user_folder, "pl");
  user.tracks_folder = os::join_path(*user.user_folder, "tr");
  // The user folder comes first because the other three lie inside it.
  for (const std::string* folder :
       {&*user.user_folder, &*user.events_folder, &*user.playlists_folder, &*user.tracks_folder}) {
    os::make_directory(*folder, 0777);
  }

  write_user_id(identity, user.user_id);
  if (from_service) {
    os::write_text_file(*user.user_folder, kAccountFile, account_text);
  } else {
    remove_stale_files(*user.tracks_folder);
  }
  return true;
}

}  // namespace crateway
