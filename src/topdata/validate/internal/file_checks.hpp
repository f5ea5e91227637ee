// The per-file pass of the topdata validation: each JSON file of the tree
// read once and checked by the validator of its place and shape (data
// files by dataset and file shape, global.json, the TLK sources and the TLK
// state), every row of a rows list with the row checks.
//
//   validateJSONFile(topdataFile(sourceDir, path), kFileKindData, report);
#pragma once

#include <cstdint>
#include <optional>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "topdata/core/report.hpp"
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

// ---------------------------------------------------------------- files

// The file a validator examines: `Path` as built (every diagnostic names
// it), `Tree` the slash form of the path below the topdata source directory
// with a leading "/" ("/data/feat/base.json"). Every path test looks at
// `Tree`, so a tree validates alike wherever it lies.
struct validatedFile {
  std::string Path;
  std::string Tree;
};

// A file of the tree rooted at `sourceDir`; a path outside it is tested
// whole (slash form).
validatedFile topdataFile(std::string_view sourceDir, std::string path);

// Appends an error about `file`.
inline void fail(ValidationReport& report, const validatedFile& file, std::string message) {
  report.Add(kSeverityError, file.Path, std::move(message));
}

// The file kinds of the driver.
inline constexpr std::string_view kFileKindData = "data";
inline constexpr std::string_view kFileKindTLK = "tlk";
inline constexpr std::string_view kFileKindBaseDialog = "base_dialog";
inline constexpr std::string_view kFileKindState = "state";

// Reads the file once: repeated member names ("duplicate JSON object key
// %q", one per repeat, also those before a syntax error) and, in a data
// file other than a lockfile, object members holding a number beyond the
// 64-bit integers ("rows[0].A: the number 1.5e300 is a whole number beyond
// the range of a 64-bit integer", each as it is read), then "invalid JSON:
// %v" (a number refused by the decoding, valid JSON, without the prefix:
// "x: the number 1e400 is out of the range of a 64-bit float"), "topdata
// files must contain a JSON object at the root", then the
// validator of `kind`. With `parsed`, a file that decoded to an object
// without a repeated member name or such a number leaves that object there
// afterwards: what loadJSONObject gives for it, for the tree-wide checks to
// reuse.
void validateJSONFile(const validatedFile& file, std::string_view kind, ValidationReport& report,
                      std::optional<Value::Object>* parsed = nullptr);

// Every non-directory entry below `root` whose name ends in ".json" (any
// case), depth first, names ascending. A directory that cannot be listed is
// an error at it with the system's text; the walk goes on after it. A root
// that cannot be examined gives nothing; a root that links to a directory
// is walked.
void walkJSON(const std::string& root, const std::function<void(const std::string& path)>& fn,
              ValidationReport& report);

// The data-file dispatch: the validator the file's place and shape select.
void validateDataObject(const validatedFile& file, const Value::Object& object, ValidationReport& report);

// ---------------------------------------------------------------- datasets

// The dataset path below the last "/data/": its segments, and whether it is
// exactly "<dataset>/base.json" or "<dataset>/lock.json".
struct topdataDataPath {
  std::vector<std::string> Segments;
  bool BaseFile = false;
  bool LockFile = false;
};
topdataDataPath parseTopdataDataPath(std::string_view slashPath);

// The rules a dataset's own files obey beyond their shape.
struct datasetValidationInvariant {
  std::string Name;
  std::string KeyPrefix;                     // every row and lock key's; "" for none
  std::vector<std::string> RequiredColumns;  // of base.json
};
// The invariant of a dataset directory name, or null.
const datasetValidationInvariant* datasetInvariant(std::string_view dataset);

// The supported root keys per file shape, in message order.
extern const std::vector<std::string_view> kBaseRootKeys;
extern const std::vector<std::string_view> kPlainRowsRootKeys;
extern const std::vector<std::string_view> kModuleRootKeys;

// The error of unsupportedObjectKeysError for `label`, when there is one.
void validateSupportedKeys(const validatedFile& file, const Value::Object& object, std::string_view label,
                           const std::vector<std::string_view>& keys, ValidationReport& report);

void validateDatasetInvariantBaseFile(const validatedFile& file, const Value::Object& object,
                                      const datasetValidationInvariant& inv, std::string_view dataset,
                                      ValidationReport& report);
void validateDatasetInvariantLockFile(const validatedFile& file, const Value::Object& object,
                                      const datasetValidationInvariant& inv, ValidationReport& report);
void validateFeatGeneratedFile(const validatedFile& file, const Value::Object& object, ValidationReport& report);
void validateFeatFamilyExpansionFile(const validatedFile& file, const Value::Object& object,
                                     ValidationReport& report);
void validateRacialtypesRegistryRaceFile(const validatedFile& file, const Value::Object& object,
                                         ValidationReport& report);
// Ids are members' integer parts; a non-number or one beyond the integer
// range is "lock entry %q must be numeric" (id 0). Members in byte order.
void validateLockObject(const validatedFile& file, const Value::Object& object, ValidationReport& report);
// The "columns" list: texts only, no deprecated wiki column, no NUL byte
// ("columns[1]: the column name ... holds a NUL byte, ...").
void validateColumnsFile(const validatedFile& file, const Value::Object& object, ValidationReport& report);
void validateRowsFileWithColumns(const validatedFile& file, const Value::Object& object, ValidationReport& report,
                                 bool columnsRequired, bool columnsExamined);
void validateEntriesFileWithColumns(const validatedFile& file, const Value::Object& object,
                                    ValidationReport& report, bool columnsExamined);
void validateOverridesFileWithColumns(const validatedFile& file, const Value::Object& object,
                                      ValidationReport& report, bool columnsExamined);

// ---------------------------------------------------------------- global.json

void validateGlobalJSONFile(const validatedFile& file, const Value::Object& object, ValidationReport& report);

// The columns a default may name: base.json's, the modules' new ones, then
// global.json's own; `ok` is false only when base.json does not load.
struct globalValidationColumns {
  std::vector<std::string> Columns;
  bool BaseLoaded = false;
};
globalValidationColumns topdataColumnsForGlobalValidation(const std::string& path, const Value::Object& object);

// ---------------------------------------------------------------- TLK

void validateTLKObject(const validatedFile& file, const Value::Object& object, ValidationReport& report);
void validateBaseDialogObject(const validatedFile& file, const Value::Object& object, ValidationReport& report);
void validateLegacyDialogEntries(const validatedFile& file, const Value::Object& object, ValidationReport& report,
                                 std::string_view label);
// Entries in byte order of their keys.
void validateStateObject(const validatedFile& file, const Value::Object& object, ValidationReport& report);

// ---------------------------------------------------------------- rows

// The checks of every row of a list (non-objects keep their place in the
// numbering); `owner`'s "columns" are the known columns.
void validateRowCollection(const validatedFile& file, const Value::Object& owner, const Value::List& rows,
                           ValidationReport& report);
// The texts a row's members hold (but its key and id) with a NUL byte, where
// the game ends the 2DA cell they give; each named by its JSON path, `at`
// and the member (nulIn2DACellError's "rows[0].KeyAbility: the text ...").
// A text deeper in a value is a TLK text, or written as JSON with its NUL
// escaped.
void validateRowCellTexts(const validatedFile& file, std::string_view at, const Value::Object& row,
                          ValidationReport& report);
// validateRowCellTexts of every row of the list `name` ("rows[0]", ...).
void validateRowListCellTexts(const validatedFile& file, std::string_view name, const Value::List& rows,
                              ValidationReport& report);
void validateRowMetadata(const validatedFile& file, std::string_view label, const Value::Object& row,
                         ValidationReport& report);
void validateInlineTextUsage(const validatedFile& file, std::string_view label, const Value::Object& row,
                             ValidationReport& report);
// classes/core's base.json keeps its WIKIGENERATE column.
bool preserveLegacyWikiColumnForPath(std::string_view slashPath, std::string_view name);
// An authoring-only name that the file does not keep.
bool deprecatedWikiName(const validatedFile& file, std::string_view name);

}  // namespace kilncraft::topdata
