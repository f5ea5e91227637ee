// The TLK compiler's steps (topdata/core/tlk_compiler.hpp): saving the state
// file and its text, the automatic key of a cell, the generated feat keys a
// build drops once retired, the default TLK file name. For the files of
// src/topdata/core and their tests.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "topdata/core/tlk_compiler.hpp"

namespace kilncraft::topdata {

// The TLK file name of a blank name.
inline constexpr std::string_view kDefaultTLKFileName = "dkh_tlk.tlk";

// Writes the state (version 1, `language` or "en", the entries) unless the
// file already holds exactly those bytes. Errors: "read %s: %w", "write %s: %w".
base::Status saveTLKState(const std::string& path, int64_t version, std::string_view language,
                          const std::map<std::string, tlkStateMapping>& entries);

// The state file's text.
std::string marshalTLKState(std::string_view language, const std::map<std::string, tlkStateMapping>& entries);

// The automatic key of a cell: the row identity, ".", and the column trimmed
// and lower-cased ("text" for a blank column).
std::string deriveAutoTLKKey(std::string_view rowIdentity, std::string_view column);

// "feat:" + family key + "_" for each family expansion file of the source
// tree (data/feat/generated), sorted, without repeats. A file that does not
// load or parse is skipped; a directory that cannot be walked gives none.
base::Result<std::vector<std::string>> collectGeneratedFeatTLKPrefixes(const std::string& sourceDir);

// A key `finish` drops when it is retired: it starts with "feat:" and one of
// the prefixes.
bool isRetiredGeneratedFeatTLKKey(std::string_view key, const std::vector<std::string>& prefixes);

}  // namespace kilncraft::topdata
