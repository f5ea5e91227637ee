// The guards of a build's folders of compiled tables: the record of the
// tables a build wrote there, and the clearing of the folder by it.
//
//   auto refused = clearTableFolder(held, writes);   // "" when emptied
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/fileio.hpp"
#include "base/held_dir.hpp"

namespace kilncraft::topdata {

// The record a build keeps in each folder of compiled tables it clears and
// fills (the compiled 2DA folder, a generated group's output): the names of
// the tables it wrote there, {"tables": [NAME, ...]} in byte order. A table
// is the build's own only when this build writes a table of that name or
// the record lists it; the record itself is the build's when it decodes as
// one. Everything else in the folder is the user's.
inline constexpr std::string_view kTablesRecordName = ".kilncraft-tables.json";

// The names a record lists; an error when `text` is no such record.
base::Result<std::set<std::string>> decodeTablesRecord(std::string_view text);

// The folder of compiled tables `folder` (held) emptied of the build's own
// files: the tables named in `writes`, the ones its record lists, the record
// and the record's temporary (by their exact names). Only regular files
// directly in it are the build's. An empty record is as none; one that does
// not decode is taken as none, and `warning` (when given) receives a
// "warning: ..." line naming it. Anything else is refused before anything
// is removed: the answer is then "it holds PATH, which is not a table this
// build wrote" (the first such entry in byte order; a table, when no record
// was there: "it holds PATH, a table no record shows this build wrote" and a
// line "hint: ..." saying an earlier build's table can be removed by hand),
// and a last line moveOutHint("that setting") (the caller names the
// setting). "" when the folder was emptied. With
// `look_only` nothing is removed.
base::Result<std::string> clearTableFolder(const base::HeldDir& folder, const std::set<std::string>& writes,
                                           bool look_only = false, std::string* warning = nullptr);

// The hint that ends every refusal of a file in a build's folder that is
// not the build's: "hint: move it out of the build's folder, or point
// SETTING at a folder of its own".
std::string moveOutHint(std::string_view setting);

// Writes the record of `tables` into `folder`, replacing only a file that
// decodes as one. Errors "write compiled tables record PATH: ...".
base::Status writeTablesRecord(const base::HeldDir& folder, const std::set<std::string>& tables);

}  // namespace kilncraft::topdata
