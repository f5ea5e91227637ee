// The validators of the dataset file shapes: base files, lockfiles, module
// files with columns, entries, overrides or rows, generated feat files and
// racial-type race files. Every finding is an error at the file's path.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "topdata/collect/dataset_discovery.hpp"
#include "topdata/collect/row_rules.hpp"
#include "topdata/core/family_expansion.hpp"
#include "topdata/core/table_2da.hpp"
#include "topdata/validate/internal/file_checks.hpp"

namespace kilncraft::topdata {

namespace {

// Holds what base files and lockfiles of a dataset must keep beyond the general shape: the name
// used in messages, the prefix of its keys and the columns it must declare. The table is built on
// first use and lives until the program ends, so pointers into it stay valid. The transparent
// comparison lets a string_view be looked up without building a string.
const std::map<std::string, datasetValidationInvariant, std::less<>>& invariants() {
  static const std::map<std::string, datasetValidationInvariant, std::less<>> table{
      {"feat", {"feat", "feat:", {}}},
      {"masterfeats", {"masterfeats", "masterfeats:", {"LABEL", "STRREF", "DESCRIPTION"}}},
  };
  return table;
}

// The text members of the object's "columns" (none when it is no list).
std::vector<std::string_view> declaredColumns(const Value::Object& object) {
  // The views point into the object's own strings, so the object must outlive the result.
  std::vector<std::string_view> out;
  const Value* columns = findMember(object, "columns");
  if (columns == nullptr || !columns->isList()) return out;
  for (const Value& c : columns->list()) {
    if (c.isString()) out.emplace_back(c.str());
  }
  return out;
}

// The output member is optional, but when present it must match the name derived from the dataset,
// apart from surrounding blanks. A value that is not text gets the same finding as a wrong name.
void validateDerivedBaseOutput(const validatedFile& file, const Value::Object& object, std::string_view dataset,
                               std::string_view name, ValidationReport& report) {
  const Value* output = findMember(object, "output");
  if (output == nullptr) return;
  const std::string want = nativeDatasetDefaultOutputName(dataset, "base");
  if (!output->isString() || base::TrimSpace(output->str()) != want) {
    fail(report, file, base::Sprintf("%s output must be %s", name, want));
  }
}

// Names are compared without regard to case, and each absent column is a finding of its own. A
// masterfeats file with the columns "label" and "StrRef" is reported only for DESCRIPTION; one
// without a columns list is reported for all three.
void validateRequiredColumns(const validatedFile& file, const Value::Object& object,
                             const datasetValidationInvariant& inv, ValidationReport& report) {
  const auto declared = declaredColumns(object);
  for (const std::string& required : inv.RequiredColumns) {
    bool found = false;
    for (std::string_view c : declared) found = found || base::EqualFold(c, required);
    if (!found) fail(report, file, base::Sprintf("%s base.json must include %s in columns", inv.Name, required));
  }
}

// Looks only at rows that have a usable key; rows of another shape and rows with a missing or
// blank key pass here without a finding. The row number in the message counts from zero.
void validateRowsKeyPrefix(const validatedFile& file, const Value::Object& object,
                           const datasetValidationInvariant& inv, ValidationReport& report) {
  const Value* rows = findMember(object, "rows");
  if (rows == nullptr || !rows->isList()) return;
  const Value::List& list = rows->list();
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i].isObject()) continue;
    const Value* key = list[i].find("key");
    if (key == nullptr || !key->isString() || base::IsBlank(key->str())) continue;
    // The key is tested as written, without trimming, so " feat:x" with a leading blank fails.
    if (!key->str().starts_with(inv.KeyPrefix)) {
      fail(report, file, base::Sprintf("%s row %d key %q must start with %s", inv.Name, i, key->str(), inv.KeyPrefix));
    }
  }
}

// The keys that the rows of each plain dataset sharing the lockfile own,
// one set per dataset, when two or more plain datasets share it; none for
// any other lockfile. A dataset file that cannot be read owns nothing here
// (its own validation reports it).
std::optional<std::vector<std::set<std::string, std::less<>>>> sharedPlainLockOwners(const validatedFile& file) {
  // Works from the tree path to decide whether this is a lockfile, and from the real path to find
  // the dataset files beside it.
  const topdataDataPath dataPath = parseTopdataDataPath(file.Tree);
  if (dataPath.Segments.empty() || dataPath.Segments.back() != "lock.json") return std::nullopt;
  // Drops the file name and joins the rest: a tree path ending in "/data/a/b/lock.json" gives
  // "a/b".
  const std::string rel =
      base::JoinStrings(std::vector<std::string>(dataPath.Segments.begin(), dataPath.Segments.end() - 1), "/");
  auto files = plainDatasetFilesOfDir(base::path::Dir(file.Path), rel);
  // With fewer than two datasets, or a directory that cannot be listed, there is nothing to
  // divide, and the caller judges the lockfile as a whole.
  if (!files || files->size() < 2) return std::nullopt;
  std::vector<std::set<std::string, std::less<>>> out;
  for (const std::string& path : *files) {
    // The set is added before the file is read, so a dataset that fails to load still counts as an
    // owner, with no keys.
    auto& keys = out.emplace_back();
    auto loaded = loadJSONObject(path);
    const Value* rows = loaded ? findMember(*loaded, "rows") : nullptr;
    if (rows == nullptr || !rows->isList()) continue;
    for (const Value& row : rows->list()) {
      const Value* key = row.isObject() ? row.find("key") : nullptr;
      if (key != nullptr && key->isString() && !key->str().empty()) keys.insert(key->str());
    }
  }
  return out;
}

}  // namespace

// The root members accepted in a base file; any other is reported as unsupported. The lists are
// separate for each file shape, so one can change without the others.
const std::vector<std::string_view> kBaseRootKeys{"output", "key", "columns", "rows", "compare_reference", "encoding"};
const std::vector<std::string_view> kPlainRowsRootKeys{"output",           "key",     "columns", "rows",
                                                       "compare_reference", "encoding"};
// Modules may carry entries and overrides, which base files may not, but neither compare_reference
// nor encoding.
const std::vector<std::string_view> kModuleRootKeys{"output", "key", "columns", "entries", "overrides", "rows"};

// Splits what follows the last "/data/" in the path, so an earlier directory of the same name does
// no harm. "/x/data/feat/base.json" gives the segments feat and base.json and sets BaseFile.
// "/x/data/a/b/lock.json" gives three segments and sets neither flag, since both need a file
// directly inside a first-level directory. A path without "/data/" gives no segments.
topdataDataPath parseTopdataDataPath(std::string_view slashPath) {
  topdataDataPath out;
  const size_t at = slashPath.rfind("/data/");
  if (at == std::string_view::npos) return out;
  // The 6 is the length of "/data/"; slashes at either end are trimmed so they produce no empty
  // segments.
  const std::string_view rest = base::Trim(slashPath.substr(at + 6), "/");
  if (rest.empty()) return out;
  out.Segments = base::Split(rest, "/");
  out.BaseFile = out.Segments.size() == 2 && out.Segments[1] == "base.json";
  out.LockFile = out.Segments.size() == 2 && out.Segments[1] == "lock.json";
  return out;
}

// Null means the dataset has no special rules. Otherwise the pointer refers to the static table,
// so the caller must not free it.
const datasetValidationInvariant* datasetInvariant(std::string_view dataset) {
  auto it = invariants().find(dataset);
  return it == invariants().end() ? nullptr : &it->second;
}

// The helper returns one error for the object, so this adds at most one finding.
void validateSupportedKeys(const validatedFile& file, const Value::Object& object, std::string_view label,
                           const std::vector<std::string_view>& keys, ValidationReport& report) {
  if (auto st = unsupportedObjectKeysError(label, &object, keys); !st) fail(report, file, st.error().text());
}

// The general shape is checked first and the dataset's own rules after it. The steps do not stop
// one another, so one run reports all the problems they find. Empty required columns or an empty
// prefix in the invariant switch that rule off.
void validateDatasetInvariantBaseFile(const validatedFile& file, const Value::Object& object,
                                      const datasetValidationInvariant& inv, std::string_view dataset,
                                      ValidationReport& report) {
  validateSupportedKeys(file, object, "base.json root", kBaseRootKeys, report);
  validateRowsFileWithColumns(file, object, report, true, true);
  validateDerivedBaseOutput(file, object, dataset, inv.Name, report);
  if (!inv.RequiredColumns.empty()) validateRequiredColumns(file, object, inv, report);
  if (!inv.KeyPrefix.empty()) validateRowsKeyPrefix(file, object, inv, report);
}

// Applies the general lock rules and then the key prefix. The prefix is tested on each member,
// even one whose value was already reported as not numeric.
void validateDatasetInvariantLockFile(const validatedFile& file, const Value::Object& object,
                                      const datasetValidationInvariant& inv, ValidationReport& report) {
  validateLockObject(file, object, report);
  if (inv.KeyPrefix.empty()) return;
  for (const auto& [key, value] : object) {
    if (!key.starts_with(inv.KeyPrefix)) {
      fail(report, file, base::Sprintf("%s lock key %q must start with %s", inv.Name, key, inv.KeyPrefix));
    }
  }
}

// Checks each value first and then looks for ids held twice. The collision search runs once
// silently over the whole file, and only a hit makes it read the dataset files that may explain
// the shared id.
void validateLockObject(const validatedFile& file, const Value::Object& object, ValidationReport& report) {
  // The itemprops registry lockfile is exempt from the collision rule, because its ids are then
  // never gathered; its values must still be numeric.
  const bool collisions = file.Tree.find("/data/itemprops/registry/lock.json") == std::string::npos;
  std::vector<std::pair<std::string_view, int64_t>> ids;  // members with an id above 0, in byte order
  for (const auto& [key, value] : object) {
    int64_t id = 0;
    // Both number kinds go through asInt, and a number it rejects gets the same finding as a text
    // value.
    auto n = (value.isFloat() || value.isInt()) ? asInt(value) : base::Result<int64_t>(base::Fail("not a number"));
    if (n) {
      id = *n;
    } else {
      // The id stays 0 after a failure, which keeps the entry out of the collision search and
      // avoids a second finding for it.
      fail(report, file, base::Sprintf("lock entry %q must be numeric", key));
    }
    if (collisions && id > 0) ids.emplace_back(key, id);
  }
  // Each later holder of an id is reported against the one before it.
  auto collide = [&](const auto& owned, bool dryRun) {
    // The map is local to one call, so a separate search per dataset starts with no holders.
    std::unordered_map<int64_t, std::string_view> holders;
    bool found = false;
    for (const auto& [key, id] : ids) {
      if (!owned(key)) continue;
      auto [it, fresh] = holders.try_emplace(id, key);
      if (fresh) continue;
      found = true;
      if (!dryRun) fail(report, file, base::Sprintf("lock id collision between %q and %q at id %d", it->second, key, id));
      // The later key becomes the holder. If a, b and c all have id 5, the findings are b against
      // a and c against b.
      it->second = key;
    }
    return found;
  };
  auto all = [](std::string_view) { return true; };
  // The dry run adds no findings. Most of the work below is reading files, and a lockfile without
  // any repeated id never needs it.
  if (!collide(all, true)) return;
  // Plain datasets of one directory share its lockfile, each numbering its
  // own rows: an id is unique only among the keys one dataset owns. Only
  // worked out for a lockfile that would fail as a whole.
  auto owners = sharedPlainLockOwners(file);
  // The file is not shared by several plain datasets, so the rule holds for the whole file and the
  // search runs again, this time reporting.
  if (!owners) {
    collide(all, false);
    return;
  }
  // Each dataset's keys are searched by themselves. If one dataset owns a and b and another owns
  // c, then a and c may both have id 1, but a and b may not. A key that no dataset owns takes no
  // part.
  for (const auto& keys : *owners) {
    collide([&keys](std::string_view key) { return keys.contains(key); }, false);
  }
}

// Sorts a generated feat file into one of two shapes. A compact family expansion goes to its own
// validator; any other file must list entries, overrides or both. The family name is required for
// both shapes, so its absence ends the check before the shape is looked at.
void validateFeatGeneratedFile(const validatedFile& file, const Value::Object& object, ValidationReport& report) {
  const Value* family = findMember(object, "family");
  if (family == nullptr || !family->isString() || base::IsBlank(family->str())) {
    fail(report, file, "feat generated file must contain a non-empty family string");
    return;
  }
  // This must come before the test for entries and overrides, because an expansion file needs
  // neither and its overrides member has another shape.
  if (isFamilyExpansionObject(object)) {
    validateFeatFamilyExpansionFile(file, object, report);
    return;
  }
  const bool entries = findMember(object, "entries") != nullptr;
  const bool overrides = findMember(object, "overrides") != nullptr;
  if (entries) {
    validateEntriesFileWithColumns(file, object, report, true);
  } else if (!overrides) {
    fail(report, file, "feat generated file must contain entries and/or overrides");
    return;
  }
  if (overrides) validateOverridesFileWithColumns(file, object, report, true);
}

// A spec that cannot be parsed gives one finding and ends the check, since the later tests read
// the parsed fields. Those tests are independent, so a file lacking all three prefixes gets three
// findings.
void validateFeatFamilyExpansionFile(const validatedFile& file, const Value::Object& object,
                                     ValidationReport& report) {
  auto spec = parseFamilyExpansionSpec(file.Path, object);
  if (!spec) {
    fail(report, file, spec.error().text());
    return;
  }
  // The template must name a masterfeats row, for example "masterfeats:weaponfocus".
  if (!spec->Template.starts_with("masterfeats:")) {
    fail(report, file, "compact feat generated template must start with masterfeats:");
  }
  if (spec->NamePrefix.empty()) fail(report, file, "family expansion file must contain a non-empty name_prefix");
  if (spec->LabelPrefix.empty()) fail(report, file, "family expansion file must contain a non-empty label_prefix");
  if (spec->ConstantPrefix.empty()) {
    fail(report, file, "family expansion file must contain a non-empty constant_prefix");
  }
  // Here overrides is an object with one member per source key, whereas in an ordinary override
  // file it is an array of rows. Leaving it out is allowed.
  if (const Value* overrides = findMember(object, "overrides"); overrides != nullptr && !overrides->isObject()) {
    fail(report, file, "family expansion overrides must be an object keyed by source dataset key");
  }
}

// Requires key and core, and treats feat_output and feats as a pair. Only presence and JSON type
// are tested here, not the contents of core or of the feats.
void validateRacialtypesRegistryRaceFile(const validatedFile& file, const Value::Object& object,
                                         ValidationReport& report) {
  if (const Value* key = findMember(object, "key"); key == nullptr) {
    fail(report, file, "racialtypes registry race file must contain a key field");
  } else if (!key->isString()) {
    fail(report, file, "racialtypes registry race key must be a string");
  }
  if (const Value* core = findMember(object, "core"); core == nullptr) {
    fail(report, file, "racialtypes registry race file must contain a core object");
  } else if (!core->isObject()) {
    fail(report, file, "racialtypes registry race core must be a JSON object");
  }
  const Value* featOutput = findMember(object, "feat_output");
  const Value* feats = findMember(object, "feats");
  // Either both members are present or neither is. With feat_output present, both types are
  // checked; with feats alone, only the missing partner is reported.
  if (featOutput != nullptr) {
    if (!featOutput->isString()) fail(report, file, "racialtypes registry race feat_output must be a string");
    if (feats == nullptr) {
      fail(report, file, "racialtypes registry race feat_output requires a feats array");
    } else if (!feats->isList()) {
      fail(report, file, "racialtypes registry race feats must be an array");
    }
  } else if (feats != nullptr) {
    fail(report, file, "racialtypes registry race feats requires feat_output");
  }
}

// The two flags are independent: columnsRequired makes absent columns a finding, and
// columnsExamined has present ones checked. A file without rows is reported and left at once, so
// its columns are not looked at, while rows of the wrong type do not stop the column check.
void validateRowsFileWithColumns(const validatedFile& file, const Value::Object& object, ValidationReport& report,
                                 bool columnsRequired, bool columnsExamined) {
  const Value* rows = findMember(object, "rows");
  if (rows == nullptr) {
    fail(report, file, "rows file must contain a rows array");
    return;
  }
  if (!rows->isList()) {
    fail(report, file, "rows must be a JSON array");
  } else {
    validateRowCollection(file, object, rows->list(), report);
    validateRowListCellTexts(file, "rows", rows->list(), report);
  }
  const bool hasColumns = findMember(object, "columns") != nullptr;
  if (hasColumns && columnsExamined) {
    validateColumnsFile(file, object, report);
  } else if (!hasColumns && columnsRequired) {
    fail(report, file, "base dataset file must contain columns");
  }
}

// Reports a missing or wrongly typed columns member, then checks each name by itself. Callers in
// these validators test for presence first, so the missing case matters only to a direct call.
void validateColumnsFile(const validatedFile& file, const Value::Object& object, ValidationReport& report) {
  const Value* columns = findMember(object, "columns");
  if (columns == nullptr) {
    fail(report, file, "columns file must contain a columns array");
    return;
  }
  if (!columns->isList()) {
    fail(report, file, "columns must be a JSON array when present");
    return;
  }
  const Value::List& names = columns->list();
  for (size_t k = 0; k < names.size(); ++k) {
    const Value& c = names[k];
    // A name that is not text cannot go through the text checks below, so the loop moves on to the
    // next one.
    if (!c.isString()) {
      fail(report, file, "columns must contain only strings");
      continue;
    }
    if (deprecatedWikiName(file, c.str())) {
      fail(report, file, base::Sprintf("deprecated wiki column %q must be moved into meta.wiki", c.str()));
    }
    // Tested apart from the wiki rule, so one name can yield both findings. The label carries the
    // index because a name with a NUL character may not print legibly.
    if (base::HasNUL(c.str())) fail(report, file, nulIn2DAColumnError(base::Sprintf("columns[%d]", k), c.str()).text());
  }
}

// Pass columnsExamined as false when the caller has already checked the columns, as the
// global.json validator does; otherwise the same column findings would appear twice.
void validateEntriesFileWithColumns(const validatedFile& file, const Value::Object& object,
                                    ValidationReport& report, bool columnsExamined) {
  const Value* entries = findMember(object, "entries");
  if (entries == nullptr) {
    fail(report, file, "entries file must contain an entries object");
    return;
  }
  if (!entries->isObject()) {
    fail(report, file, "entries must be a JSON object");
  } else {
    for (const auto& [key, entry] : entries->object()) {
      // An entry that is not an object has no fields to check and is passed over here without a
      // finding.
      if (!entry.isObject()) continue;
      // Each deprecated field gets its own finding, and the remaining checks of the entry still
      // run afterwards.
      for (const auto& [field, value] : entry.object()) {
        if (deprecatedWikiName(file, field)) {
          fail(report, file,
               base::Sprintf("entry %q uses deprecated wiki field %q; move it into meta.wiki", key, field));
        }
      }
      validateRowMetadata(file, base::Sprintf("entry %q", key), entry.object(), report);
      validateInlineTextUsage(file, key, entry.object(), report);
      validateRowCellTexts(file, base::Sprintf("entries.%s", key), entry.object(), report);
    }
  }
  if (columnsExamined && findMember(object, "columns") != nullptr) validateColumnsFile(file, object, report);
}

// Follows the entries validator, including the meaning of columnsExamined, but the overrides are
// an array and are checked as a row collection.
void validateOverridesFileWithColumns(const validatedFile& file, const Value::Object& object,
                                      ValidationReport& report, bool columnsExamined) {
  const Value* overrides = findMember(object, "overrides");
  if (overrides == nullptr) {
    fail(report, file, "override file must contain an overrides array");
    return;
  }
  if (!overrides->isList()) {
    fail(report, file, "overrides must be a JSON array");
  } else {
    // The override rows have no known columns: their owner holds only them.
    static const Value::Object kNoColumns;
    validateRowCollection(file, kNoColumns, overrides->list(), report);
    validateRowListCellTexts(file, "overrides", overrides->list(), report);
  }
  // Runs even when overrides has the wrong type, so a broken list does not hide broken columns.
  if (columnsExamined && findMember(object, "columns") != nullptr) validateColumnsFile(file, object, report);
}

}  // namespace kilncraft::topdata
