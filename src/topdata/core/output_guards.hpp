// The guards of a build's folders of compiled tables: the record of the
// tables a build wrote there, and the clearing of the folder by it.
//
//   auto refused = clearTableFolder(held, writes);   // "" when emptied
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/fileio.hpp"
#include "base/held_dir.hpp"
#include "topdata/core/progress.hpp"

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
// The names the record in the held compiled tables `folder` lists; none
// when there is no record, or it is empty or does not decode (then said in
// `warning`, when given): the file at its name is the build's either way.
// A read error is returned as it is, with tablesRecordPlaceHint's line when
// what stands there is no file.
base::Result<std::optional<std::set<std::string>>> readTablesRecord(const base::HeldDir& folder,
                                                                    std::string* warning = nullptr);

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
// The hint of a refused table in a folder without a record of the tables a
// build wrote there: "hint: the folder holds no record of the tables a build
// wrote there; a table an earlier build wrote can be removed by hand".
std::string noTablesRecordHint();

// Writes the record of `tables` into `folder`, replacing only a file that
// decodes as one. Errors "write compiled tables record PATH: ...".
base::Status writeTablesRecord(const base::HeldDir& folder, const std::set<std::string>& tables);

// Whether the folder of compiled tables `folder` lacks its record: nothing
// at the record's name, an empty record, or one that does not decode (then
// `warning`, when given, receives clearTableFolder's warning line naming
// it). What is no regular file there is refused by name ("read compiled
// tables record: PATH: not a regular file", with tablesRecordPlaceHint's
// line); other errors of the read alike.
base::Result<bool> tablesRecordLacking(const base::HeldDir& folder, std::string* warning = nullptr);
// Gives `folder`, whose record is lacking (tablesRecordLacking), the record
// of the tables in it: its regular ".2da" files (any case), for a folder
// the caller found to hold a complete compile's tables and no other (an
// earlier build's, which kept no record, or whose record was removed). A
// record that does not decode is replaced. Errors "write compiled tables
// record PATH: ...", "remove PATH: ...", the listing's.
base::Status recordPresentTables(const base::HeldDir& folder);

// Refuses what stands at a record's place `path` below the folder `in`
// holds when it is no regular file (a FIFO, a device, a folder, a link): a
// build writes only regular files there, and never waits on one. Nothing
// there passes. Errors "PATH: not a regular file" ("... (a directory)",
// "(a socket)", "(a symbolic link)" for those), then the record's `hint`
// line; the look's.
base::Status refuseIrregularRecord(const base::HeldDir& in, const std::string& path, std::string_view hint);

// `err`, a failure to read or write a build's record, with the record's
// `hint` on a line of its own when it says that what stands at the
// record's name is no regular file (base::ErrNotRegular: a held folder's
// read says a FIFO, a socket, a folder or a link so): every run stops there
// until it is moved. Any other error (a folder at the temporary's name
// included, which has its own hint) as it is.
base::Error withRecordHint(const base::Error& err, std::string_view hint);
// The hint of what stands at the tables record's name and is no file:
// "hint: the build keeps its record of the tables it wrote in that folder
// at that name; move what stands there out of the folder".
std::string tablesRecordPlaceHint();

// The temporaries among `paths` (files below the folder `in` holds, by the
// exact names a replacement writes them under, "PATH.tmp") that a stopped
// run left: true when one of them is there. Only a look.
bool ownTemporariesLeft(const base::HeldDir& in, const std::vector<std::string>& paths);
// Removes what ownTemporariesLeft finds, through the folder `in` holds. A
// folder at such a name is no temporary a build writes: `warn` hears
// "warning: PATH is a folder, not a temporary file a build writes; it is
// kept", then base::TempFolderHint's line (every write of that file stops
// there until it is moved), and it stays. Errors "remove PATH: ...".
base::Status removeOwnTemporaries(const base::HeldDir& in, const std::vector<std::string>& paths,
                                  const ProgressFunc& warn);

}  // namespace kilncraft::topdata
