// The account profile of the client's user and the user's folders: set up from the service's
// account answer after a login, or from the stored account on resume. Called by the
// authorisation flow with the client lock held.
#ifndef CRATEWAY_AUTH_ACCOUNT_PROFILE_H
#define CRATEWAY_AUTH_ACCOUNT_PROFILE_H

#include <cstdint>
#include <optional>
#include <string>

#include "client/client.h"

namespace crateway {

// The integer "id" of an account text (first member of that name, case ignored), if any.
std::optional<int64_t> account_user_id(const char* account_text);

// Replaces the profile with the parsed account, sets the user id and the four user folders
// (creating them one level at a time) and stores the user id. From the service the account text
// is written to "u.txt" of the user folder; from disk the tracks folder loses its ".str" files.
// True exactly when a profile is held afterwards. REQUIRES: the client lock is held.
bool set_up_profile(const ClientIdentity& identity, UserAccount& user, const char* account_text,
                    bool from_service);

}  // namespace crateway

#endif  // CRATEWAY_AUTH_ACCOUNT_PROFILE_H
