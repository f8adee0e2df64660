// Removal of track rows that neither the cache nor the locker refers to: their files are gone,
// and the rows are only kept around because they cost little. The database's start-up sequence
// runs it when the file has grown past its size limit, on the starting thread, without the
// database lock (no other thread has the connection yet).
#ifndef CRATEWAY_DB_ORPHAN_CLEANUP_H
#define CRATEWAY_DB_ORPHAN_CLEANUP_H

#include <SQLiteCpp/Database.h>
#include <spdlog/logger.h>

namespace crateway {

// Deletes the orphan rows in one transaction. A failure is logged and rolls the whole clean-up
// back; the result is true either way, since start-up goes on regardless.
bool remove_orphans(SQLite::Database& connection, spdlog::logger& logger);

}  // namespace crateway

#endif  // CRATEWAY_DB_ORPHAN_CLEANUP_H
