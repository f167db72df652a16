// Fills a new user database from the older user store beside it: every
// active legacy entry becomes a user with its settings text, aliases, spam
// aliases and white list.
#pragma once

#include "users/legacy/legacy_user_entry.h"

#include <cstdint>

class CUserDatabase;

// Copies one legacy entry into the database (see the definition for the
// rows). Entries whose primary address or rows cannot be written are
// skipped. With commit the batch is closed afterwards. Always true.
bool MigrateLegacyUser(CUserDatabase& db, const CUserEntry& entry, bool commit);
// Migrates every active entry of the legacy store "<folder>/<name>..." in
// store order inside one batch: the number migrated, 0 when there is no store.
int32_t MigrateLegacyStore(CUserDatabase& db, const char* folder, const char* name);
