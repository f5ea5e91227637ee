// The file of the stale HAK record (manifest.hpp, kStaleHAKRecordName):
// its entries with the stamps of the archives they recorded, read and
// written as a cancellation allows, whatever their number.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "pipeline/manifest.hpp"

namespace kilncraft::pipeline {

// The record's entries: each (cleaned, relative to the build directory, or
// absolute) with the stamp of the archive it recorded, none for an entry
// without one.
using recordEntries = std::map<std::string, std::optional<HAKFileStamp>>;

// Why `text` is no stale HAK record, or nothing when it is one (its
// entries then in `entries`): {"haks": [...]}, the member found as
// jsonio::Member finds it, each entry the path of an archive, alone (as
// older builds wrote it, which identifies no file) or an object with its
// "path" and the stamp of the file it recorded (decoded only when every
// member is there and of its kind; "ctime_ns" may be missing, as older
// builds wrote it). An entry holding a NUL or a line break is no name the
// build writes: the whole record is as none. The text is read as it goes,
// never built into a tree, and the reading stops with base::ErrCancelled()
// once the run is cancelled (looked at every few thousand values).
base::Result<std::optional<std::string>> decodeStaleRecord(std::string_view text, recordEntries& entries);

// The record's JSON: {"haks": [entries]}, in byte order of their paths; an
// entry with a stamp as an object, one without as its path alone. Ends with
// base::ErrCancelled() once the run is cancelled.
base::Result<std::string> encodeStaleRecord(const recordEntries& entries);

}  // namespace kilncraft::pipeline
