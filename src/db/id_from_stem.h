// The track id that a stored file's name spells: "123.trk" belongs to track 123. Used by the
// size back-fill after the migration to version 2 and by the track store's start-up walk of
// the tracks folder, on the starting thread; it touches neither files nor the database.
#ifndef CRATEWAY_DB_ID_FROM_STEM_H
#define CRATEWAY_DB_ID_FROM_STEM_H

#include <cstdint>
#include <string>

#include <spdlog/logger.h>

namespace crateway {

// Reads the stem of file_name (after the last "/" or "\", before the last ".") as a decimal
// number from its leading digits, after optional white space and a sign. 0, logged, when the
// stem starts with no number or the number is out of range.
int64_t id_from_stem(spdlog::logger& logger, const std::string& file_name);

}  // namespace crateway

#endif  // CRATEWAY_DB_ID_FROM_STEM_H
