/*
 * Keeps a JSON record of the table names a build wrote into its output folder, and uses it to tell
 * which entries there are the build's own. Clearing reads that record first, then gives the held
 * folder a test for each entry. Writing the record decides what a later clear may take away, so it
 * has to name what was really written. A missing or undecodable record counts as none, while other
 * read errors stop the work. The last functions handle irregular entries at the record's place and
 * leftover temporaries.
 */
#include "topdata/core/output_guards.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include <nlohmann/json.hpp>

#include "jsonio/jsonio.hpp"

namespace kilncraft::topdata {

// Accepts one shape, an object whose sole member "tables" is an array of file names:
// {"tables":["a.2da"]} gives one name, and a second member or a number in the list fails the whole
// record. Repeated names collapse in the set, and an empty list is still a valid record.
base::Result<std::set<std::string>> decodeTablesRecord(std::string_view text) {
  auto doc = jsonio::Parse(text);
  if (!doc) return base::Fail(doc.error());
  const auto no = [] { return base::Fail(base::Error::New("not a record of compiled tables")); };
  if (!doc->is_object() || doc->size() != 1 || !doc->contains("tables")) return no();
  const nlohmann::json& list = (*doc)["tables"];
  if (!list.is_array()) return no();
  std::set<std::string> names;
  for (const nlohmann::json& n : list) {
    if (!n.is_string()) return no();
    const std::string name = n.get<std::string>();
    // The names are matched against entries directly in the folder, so each must be a single path
    // component; "sub/a.2da" or ".." rejects the record.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return no();
    names.insert(name);
  }
  return names;
}

std::string moveOutHint(std::string_view setting) {
  return base::Sprintf("hint: move it out of the build's folder, or point %s at a folder of its own", setting);
}

std::string noTablesRecordHint() {
  return "hint: the folder holds no record of the tables a build wrote there; a table an earlier build wrote can be "
         "removed by hand";
}

namespace {

std::string recordPath(const base::HeldDir& folder) { return base::path::Join(folder.path(), kTablesRecordName); }

std::string undecodableRecordWarning(const std::string& path, const base::Error& why) {
  return base::Sprintf("warning: compiled tables record %s does not decode (%s); it is taken as no record",
                       base::ShownName(path), why.text());
}

}  // namespace

// Three outcomes: a set (perhaps empty) for a decoded record, nullopt for none, and an error when
// the read fails for another reason than absence.
base::Result<std::optional<std::set<std::string>>> readTablesRecord(const base::HeldDir& folder,
                                                                    std::string* warning) {
  auto text = folder.Read(recordPath(folder));
  if (!text) {
    if (base::IsNotExist(text.error())) return std::optional<std::set<std::string>>{};
    return base::Fail(withRecordHint(text.error(), tablesRecordPlaceHint()));
  }
  auto names = decodeTablesRecord(*text);
  if (names) return std::optional(std::move(*names));
  // An empty file is taken as no record without a warning. In the other cases `warning` is left as
  // the caller had it.
  if (!text->empty() && warning != nullptr) *warning = undecodableRecordWarning(recordPath(folder), names.error());
  return std::optional<std::set<std::string>>{};
}

// Gives the refusal text, empty when nothing was refused. With `look_only` the same ownership test
// runs through Refusal instead of Clear, so both modes judge entries alike.
base::Result<std::string> clearTableFolder(const base::HeldDir& folder, const std::set<std::string>& writes,
                                           bool look_only, std::string* warning) {
  auto record = readTablesRecord(folder, warning);
  if (!record) return base::Fail(record.error());
  const bool hasRecord = record->has_value();
  const std::set<std::string> recorded = hasRecord ? std::move(**record) : std::set<std::string>{};
  const std::string recordTemporary = std::string(kTablesRecordName) + ".tmp";
  bool refusedTable = false;
  const base::OwnEntry own = [&](std::string_view rel, const base::DirEntry& e) {
    const std::string name(rel);
    // A recorded name covers just a regular file at the top level: with "a.2da" recorded,
    // "sub/a.2da", or a folder or link called "a.2da", is not the build's.
    const bool mine = e.is_regular() && rel.find('/') == std::string_view::npos &&
                      (name == kTablesRecordName || name == recordTemporary || writes.contains(name) ||
                       recorded.contains(name));
    if (!mine) {
      // Set anew at each refused entry, so it describes the last one. The size check keeps a file
      // named just ".2da" from counting as a table.
      refusedTable = e.is_regular() && name.size() > 4 && base::EqualFold(name.substr(name.size() - 4), ".2da");
    }
    return mine;
  };
  constexpr std::string_view kWhat = "a table this build wrote";
  auto refusal = look_only ? folder.Refusal(own, kWhat) : folder.Clear(own, kWhat);
  if (!refusal || refusal->empty()) return refusal;
  if (refusedTable && !hasRecord) {
    // An earlier build may have written it: only no record shows it did.
    const std::string said = ", which is not " + std::string(kWhat);
    // Rewords the ending when it is the expected one: "x.2da, which is not a table this build
    // wrote" becomes "x.2da, a table no record shows this build wrote". Other wordings stay, and
    // the hint is still added.
    if (refusal->ends_with(said)) {
      refusal->replace(refusal->size() - said.size(), said.size(), ", a table no record shows this build wrote");
    }
    *refusal += "\n" + noTablesRecordHint();
  }
  *refusal += "\n" + moveOutHint("that setting");
  return refusal;
}

base::Status writeTablesRecord(const base::HeldDir& folder, const std::set<std::string>& tables) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const std::string& name : tables) list.push_back(name);
  auto text = jsonio::Encode(nlohmann::ordered_json{{"tables", std::move(list)}}, 2, true);
  const std::string path = base::path::Join(folder.path(), kTablesRecordName);
  if (!text) return base::Fail(base::Errorf("write compiled tables record %s: %w", path, text.error()));
  base::AtomicOptions options;
  // The decoder doubles as the test for the text about to be replaced, so a file that is no tables
  // record is not a valid one to overwrite.
  options.replaces_only = base::ReplacesOnlyText("compiled tables record", [](std::string_view t) -> base::Status {
    if (auto names = decodeTablesRecord(t); !names) return base::Fail(names.error());
    return {};
  });
  if (auto st = folder.WriteAtomic(path, *text, options); !st) {
    return base::Fail(
        base::Errorf("write compiled tables record %s: %w", path, withRecordHint(st.error(), tablesRecordPlaceHint())));
  }
  return {};
}

// True for a missing, empty or undecodable record; a record that lists no tables gives false.
base::Result<bool> tablesRecordLacking(const base::HeldDir& folder, std::string* warning) {
  auto record = readTablesRecord(folder, warning);
  if (!record) return base::Fail(base::Errorf("read compiled tables record: %w", record.error()));
  return !record->has_value();
}

// Takes the regular .2da files at the folder's top level, in any letter case, as the build's
// tables. Once recorded, clearTableFolder treats them as its own. The listing comes first, so if
// it fails the old record is still in place.
base::Status recordPresentTables(const base::HeldDir& folder) {
  auto entries = base::ReadDirSortedIn(folder.fd(), folder.path());
  if (!entries) return base::Fail(entries.error());
  std::set<std::string> tables;
  for (const base::DirEntry& e : *entries) {
    if (e.is_regular() && e.name.size() > 4 && base::EqualFold(e.name.substr(e.name.size() - 4), ".2da")) {
      tables.insert(e.name);
    }
  }
  // The one at the record's name does not decode, or is empty: the build's
  // by its name, replaced.
  if (auto removed = folder.Remove(recordPath(folder)); !removed) return base::Fail(removed.error());
  return writeTablesRecord(folder, tables);
}

// Succeeds when the folder or the name is absent, or a regular file stands there.
base::Status refuseIrregularRecord(const base::HeldDir& in, const std::string& path, std::string_view hint) {
  auto folder = in.FolderOf(path, /*create=*/false);
  if (!folder) return base::IsNotExist(folder.error()) ? base::Status{} : base::Fail(folder.error());
  struct stat st {};
  // Looks relative to the open folder and does not follow a final link, so a link to a regular
  // file is still refused, as a symbolic link.
  if (::fstatat(folder->first.fd(), folder->second.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return base::Fail(base::Error::Sys("stat", base::path::Clean(path), errno));
  }
  if (S_ISREG(st.st_mode)) return {};
  // Said as what it is, as a held folder's read says it.
  const char* what = S_ISDIR(st.st_mode) ? " (a directory)" : S_ISLNK(st.st_mode) ? " (a symbolic link)"
                     : S_ISSOCK(st.st_mode) ? " (a socket)" : "";
  return base::Fail(base::Error::Wrapping(base::path::Clean(path) + ": not a regular file" + what + "\n" +
                                              std::string(hint),
                                          {base::ErrNotRegular()}));
}

// Adds the hint just to "not regular" errors; %w keeps the original error inside, so callers can
// still test its kind.
base::Error withRecordHint(const base::Error& err, std::string_view hint) {
  if (!err.Is(base::ErrNotRegular())) return err;
  return base::Errorf("%w\n%s", err, hint);
}

std::string tablesRecordPlaceHint() {
  return "hint: the build keeps its record of the tables it wrote in that folder at that name; move what stands "
         "there out of the folder";
}

// Links are not followed, so a dangling one counts as left. A failed look counts as nothing there,
// and a folder at such a path counts too, although removeOwnTemporaries keeps it.
bool ownTemporariesLeft(const base::HeldDir& in, const std::vector<std::string>& paths) {
  return std::any_of(paths.begin(), paths.end(), [&in](const std::string& path) {
    return static_cast<bool>(in.Stat(path, /*follow=*/false));
  });
}

// A folder in the way is kept with a warning and does not fail the call. The first failed removal
// ends it, with the earlier paths already gone.
base::Status removeOwnTemporaries(const base::HeldDir& in, const std::vector<std::string>& paths,
                                  const ProgressFunc& warn) {
  for (const std::string& path : paths) {
    auto info = in.Stat(path, /*follow=*/false);
    if (!info) continue;  // none there (a look that fails leaves it to the write that comes)
    if (info->is_dir()) {
      sayProgress(warn, base::TempFolderKeptWarning(path));
      continue;
    }
    if (auto removed = in.Remove(path); !removed) return base::Fail(removed.error());
  }
  return {};
}

}  // namespace kilncraft::topdata
