// The validation of the talk table's sources: the TLK lockfile, the retired
// per-module TLK files, the base dialog file and the TLK state file. Only
// their outer shape and the uniqueness of ids are checked here.
#include <map>
#include <unordered_map>
#include <string>
#include <string_view>

#include "base/format.hpp"
#include "base/paths.hpp"
#include "topdata/validate/internal/file_checks.hpp"

namespace kilncraft::topdata {

// Checks parsed JSON objects and adds each problem to the report as an error, returning nothing to
// the caller. A file named exactly lock.json goes to the lockfile check; other TLK files share one
// shape check with the base dialog file, told apart by a label. The state file has its own check,
// which also looks for ids used twice.
void validateTLKObject(const validatedFile& file, const Value::Object& object, ValidationReport& report) {
  if (base::path::Base(file.Tree) == "lock.json") {
    validateLockObject(file, object, report);
    return;
  }
  validateLegacyDialogEntries(file, object, report, "TLK");
}

void validateBaseDialogObject(const validatedFile& file, const Value::Object& object, ValidationReport& report) {
  validateLegacyDialogEntries(file, object, report, "base_dialog");
}

// The label is more than message text: "TLK" also makes entries mandatory, while a base dialog may
// leave them out.
void validateLegacyDialogEntries(const validatedFile& file, const Value::Object& object, ValidationReport& report,
                                 std::string_view label) {
  const Value* entries = findMember(object, "entries");
  // An absent member passes here; a present one of the wrong type is reported once, since the last
  // check looks only for absence.
  if (entries != nullptr && !entries->isObject() && !entries->isList()) {
    report.Add(kSeverityError, file.Path, base::Sprintf("%s entries must be a JSON object or array", label));
  }
  const Value* language = findMember(object, "language");
  if (language != nullptr && !language->isString() && !language->isFloat() && !language->isInt()) {
    report.Add(kSeverityError, file.Path,
               base::Sprintf("%s language must be a string or numeric language id when present", label));
  }
  if (label == "TLK" && entries == nullptr) {
    report.Add(kSeverityError, file.Path, "TLK file must contain an entries object");
  }
}

void validateStateObject(const validatedFile& file, const Value::Object& object, ValidationReport& report) {
  const Value* entries = findMember(object, "entries");
  if (entries == nullptr || !entries->isObject()) {
    report.Add(kSeverityError, file.Path, "TLK state file must contain an entries object");
    return;
  }
  // Maps each id to the key last seen with it. The keys are views into the object, which outlives
  // the map.
  std::unordered_map<int64_t, std::string_view> holders;
  for (const auto& [key, mapping] : entries->object()) {
    if (!mapping.isObject()) {
      report.Add(kSeverityError, file.Path, base::Sprintf("TLK state entry %q must be an object", key));
      // A bad entry is skipped alone, so one pass reports the problems of all entries.
      continue;
    }
    const Value* id = mapping.find("id");
    if (id == nullptr) {
      report.Add(kSeverityError, file.Path, base::Sprintf("TLK state entry %q is missing id", key));
      continue;
    }
    auto n = asInt(*id);
    if (!n) {
      report.Add(kSeverityError, file.Path, base::Sprintf("TLK state entry %q id must be numeric", key));
      continue;
    }
    auto [it, fresh] = holders.try_emplace(*n, key);
    if (!fresh) {
      report.Add(kSeverityError, file.Path,
                 base::Sprintf("TLK state id collision between %q and %q", it->second, key));
      // The later key takes over the id, so three entries a, b, c sharing id 5, met in that order,
      // give two errors: a with b, then b with c.
      it->second = key;
    }
  }
}

}  // namespace kilncraft::topdata
