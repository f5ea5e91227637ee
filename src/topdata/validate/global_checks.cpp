// The validation of a dataset's global.json: its shape, each default
// against the columns the dataset really has, and each injection with its
// conditions and row. Every finding is an error at the file's path.
#include <string>
#include <string_view>

#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "topdata/collect/row_rules.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/validate/internal/file_checks.hpp"

namespace kilncraft::topdata {

namespace {

// The root members accepted in global.json. An unsupported one is a finding but does not stop the
// checks of the others.
const std::vector<std::string_view> kGlobalRootKeys{"columns",  "entries",  "overrides",
                                                    "defaults", "position", "injections"};
const std::vector<std::string_view> kGlobalDefaultKeys{"match", "values"};
// Applies only to a value object that has a format member, which must then be its sole member.
const std::vector<std::string_view> kGlobalFormatKeys{"format"};

// An absent or null match is accepted. Text must be "all", in any case and with surrounding blanks
// allowed; otherwise match must be an object that names its source.
void validateGlobalDefaultMatch(const validatedFile& file, size_t i, const Value* match, ValidationReport& report) {
  if (match == nullptr || match->isNull()) return;
  if (match->isString()) {
    if (!base::EqualFold(base::TrimSpace(match->str()), "all")) {
      fail(report, file, base::Sprintf("global default %d match must be all or an object", i));
    }
    return;
  }
  if (!match->isObject()) {
    fail(report, file, base::Sprintf("global default %d match must be all or an object", i));
    return;
  }
  // Each unsupported key is reported, and the source is then checked all the same, so one run
  // shows both kinds of mistake.
  for (const auto& [key, value] : match->object()) {
    if (key == "source") continue;
    fail(report, file,
         base::Sprintf("global default %d match.%s is not supported (unsupported key; supported keys: source)", i, key));
  }
  const Value* source = match->find("source");
  if (source == nullptr || !source->isString() || base::IsBlank(source->str())) {
    fail(report, file, base::Sprintf("global default %d match.source is required", i));
    return;
  }
  // The source is compared in lower case without surrounding blanks, so " Base " counts as base.
  const std::string s = base::ToLower(base::TrimSpace(source->str()));
  if (s != "base" && s != "entries" && s != "overrides") {
    fail(report, file, base::Sprintf("global default %d match.source is not supported", i));
  }
}

// Plain values, and objects without a format member, pass unchecked. With a format, unsupported
// neighbours are reported first and the format itself is still examined.
void validateGlobalDefaultValue(const validatedFile& file, size_t i, std::string_view column, const Value& value,
                                ValidationReport& report) {
  if (!value.isObject()) return;
  const Value* format = value.find("format");
  if (format == nullptr) return;
  const std::string label = base::Sprintf("global default %d values.%s", i, column);
  if (auto st = unsupportedObjectKeysError(label, &value.object(), kGlobalFormatKeys); !st) {
    fail(report, file, st.error().text());
  }
  if (!format->isString()) {
    fail(report, file, label + " format must be a string");
    return;
  }
  // The format is walked only for the error it may return; no row text is produced here.
  if (auto st = walkTopDataRowFormat(format->str(), {}, {}); !st) {
    std::string text = st.error().text();
    // The label already says which default is meant, so the leading "default " of the walker's
    // message, 8 characters long, is cut off.
    if (text.starts_with("default ")) text.erase(0, 8);
    fail(report, file, label + " " + text);
  }
}

// The caller must have made sure that defaults exists, because the pointer is used without a null
// test. A fault in one default does not stop the check of the next.
void validateGlobalDefaults(const validatedFile& file, const Value::Object& object, ValidationReport& report) {
  const Value* defaults = findMember(object, "defaults");
  if (!defaults->isList()) {
    fail(report, file, "global defaults must be a JSON array");
    return;
  }
  // Worked out once for the whole list, since it reads base.json and the module files from disk.
  const globalValidationColumns known = topdataColumnsForGlobalValidation(file.Path, object);
  if (!known.BaseLoaded) {
    fail(report, file, "global defaults require a sibling base.json dataset");
    return;
  }
  const Value::List& list = defaults->list();
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i].isObject()) {
      fail(report, file, base::Sprintf("global default %d must be an object", i));
      continue;
    }
    const Value::Object& def = list[i].object();
    if (auto st = unsupportedObjectKeysError(base::Sprintf("global default %d", i), &def, kGlobalDefaultKeys); !st) {
      fail(report, file, st.error().text());
    }
    validateGlobalDefaultMatch(file, i, findMember(def, "match"), report);
    const Value* values = findMember(def, "values");
    if (values == nullptr) {
      fail(report, file, base::Sprintf("global default %d values is required", i));
      continue;
    }
    if (!values->isObject()) {
      fail(report, file, base::Sprintf("global default %d values must be an object", i));
      continue;
    }
    for (const auto& [column, value] : values->object()) {
      // An unknown column is reported, and its value is still checked, so both mistakes show up in
      // one run.
      if (!canonicalColumnIndex(known.Columns, column)) {
        fail(report, file, base::Sprintf("global default %d values.%s is not a known column", i, column));
      }
      validateGlobalDefaultValue(file, i, column, value, report);
    }
  }
}

}  // namespace

// Builds the column list in layers: base.json, then each module in the order collectModulePaths
// gives, then the global object itself. A default may therefore name a column that only a module
// or global.json adds. BaseLoaded says only that base.json was read; Columns stays empty when the
// base columns cannot be parsed or a layer cannot extend them.
globalValidationColumns topdataColumnsForGlobalValidation(const std::string& path, const Value::Object& object) {
  globalValidationColumns out;
  const std::string datasetDir = base::path::Dir(path);
  const std::string dataset = base::path::Base(datasetDir);
  auto baseObject = loadJSONObject(base::path::Join(datasetDir, "base.json"));
  if (!baseObject) return out;
  out.BaseLoaded = true;
  auto columns = parseColumns(*baseObject, dataset);
  if (!columns) return out;
  // A module directory that cannot be listed adds no columns, and a module that cannot be read is
  // skipped; neither ends the work.
  if (auto modules = collectModulePaths(base::path::Join(datasetDir, "modules"))) {
    for (const std::string& modulePath : *modules) {
      auto module = loadJSONObject(modulePath);
      if (!module) continue;
      auto extended = extendColumns(*columns, *module, dataset, modulePath);
      if (!extended) return out;
      columns = std::move(extended);
    }
  }
  auto withGlobal = extendColumns(*columns, object, dataset, path);
  if (withGlobal) out.Columns = std::move(*withGlobal);
  return out;
}

// Checks each root member on its own, so a fault in one does not hide faults in another. The
// injections come last because their absence or wrong type ends the function.
void validateGlobalJSONFile(const validatedFile& file, const Value::Object& object, ValidationReport& report) {
  if (auto st = unsupportedObjectKeysError("global.json root", &object, kGlobalRootKeys); !st) {
    fail(report, file, st.error().text());
  }
  // The columns are checked here once, which is why entries and overrides are validated with
  // columnsExamined set to false.
  if (findMember(object, "columns") != nullptr) validateColumnsFile(file, object, report);
  if (findMember(object, "entries") != nullptr) validateEntriesFileWithColumns(file, object, report, false);
  if (findMember(object, "overrides") != nullptr) validateOverridesFileWithColumns(file, object, report, false);
  if (findMember(object, "defaults") != nullptr) validateGlobalDefaults(file, object, report);

  if (const Value* position = findMember(object, "position")) {
    if (!position->isString()) {
      fail(report, file, "global position must be a string");
    } else {
      const std::string p = base::ToLower(base::TrimSpace(position->str()));
      // An empty or blank position is accepted as if it had been left out.
      if (!p.empty() && p != "append" && p != "prepend") fail(report, file, "global position must be append or prepend");
    }
  }

  const Value* injections = findMember(object, "injections");
  if (injections == nullptr) return;
  if (!injections->isList()) {
    fail(report, file, "global injections must be a JSON array");
    return;
  }
  // Gathers copies of the valid injection rows, so that they can go through the row collection
  // check as one list after the loop.
  Value::List rows;
  const Value::List& list = injections->list();
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i].isObject()) {
      fail(report, file, base::Sprintf("global injection %d must be an object", i));
      continue;
    }
    const Value::Object& injection = list[i].object();
    // The cell texts are checked here, while the injection's index is at hand for the label.
    if (const Value* row = findMember(injection, "row"); row != nullptr && row->isObject()) {
      rows.push_back(*row);
      validateRowCellTexts(file, base::Sprintf("injections[%d].row", i), row->object(), report);
    } else {
      fail(report, file, base::Sprintf("global injection %d must contain a row object", i));
    }
    // The groups are parsed only for their errors, which the callback turns into findings, and are
    // then dropped. This runs even when the row is missing, so an injection can be reported for
    // both.
    globalConditionGroups groups;
    (void)parseGlobalConditionGroups(&injection, groups, base::Sprintf("global injection %d", i),
                                     [&](const base::Error& e) { fail(report, file, e.text()); });
  }
  // The global object is passed as the owner of the rows, unlike the overrides, which are checked
  // against an owner without columns.
  validateRowCollection(file, object, rows, report);
}

}  // namespace kilncraft::topdata
