// Page statuses: where a row is authored tells whether the game ships it
// unchanged ("vanilla"), the project changes it ("modified") or only the
// project has it ("new"); a row's metadata may say so itself.
#include <optional>
#include <utility>
#include <vector>

#include "base/html.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "topdata/core/row_metadata.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/collect/dataset_collection.hpp"
#include "topdata/collect/row_rules.hpp"
#include "topdata/wiki/internal/context.hpp"

namespace kilncraft::topdata {

namespace {

// An empty result means the row states no recognised status, and callers then keep the one they
// derived.
std::string explicitStatus(const Value::Object& row) {
  auto wiki = wikiRowMetadata(row);
  if (!wiki) return "";
  return normalizeWikiScalar(findMember(*wiki, "status"));
}

// Relies on the base rows having been entered first: a key already present becomes "modified", an
// absent one "new". Run before the base rows, it would mark shipped rows as new.
void markTouched(const std::string& key, wikiStatusMap& statuses) {
  auto [it, added] = statuses.try_emplace(key, "new");
  if (!added) it->second = "modified";
}

// The keyed row objects of the file's "rows" list, in order; none when the
// file does not load or has no such list.
std::vector<std::pair<std::string, const Value::Object*>> keyedBaseRows(const Value::Object* doc) {
  // The row pointers lead into `doc`, which must outlive the returned list; the keys are copies.
  std::vector<std::pair<std::string, const Value::Object*>> out;
  if (doc == nullptr) return out;
  const Value* rows = findMember(*doc, "rows");
  if (rows == nullptr || !rows->isList()) return out;
  for (const Value& row : rows->list()) {
    if (!row.isObject()) continue;
    std::string key = stringField(row.object(), "key");
    if (!key.empty()) out.emplace_back(std::move(key), &row.object());
  }
  return out;
}

// The module files below `dir` in path order, each loaded as an object (or
// found read ahead in `docs`); missing, unreadable and malformed files are
// passed over.
template <class Fn>
void forEachModuleFile(const std::string& dir, const nativeSourceDocuments* docs, Fn&& fn) {
  auto paths = collectModulePaths(dir);
  if (!paths) return;
  for (const std::string& path : *paths) {
    if (const base::Result<Value::Object>* held = docs != nullptr ? docs->find(path) : nullptr) {
      // A file whose early read failed is skipped, not read from disk a second time.
      if (*held) fn(**held);
      continue;
    }
    auto doc = loadJSONObject(path);
    if (doc) fn(*doc);
  }
}

}  // namespace

// Returns a copy of the "wiki" object, so a pointer that findMember gives into it is valid only
// while the caller keeps that copy.
std::optional<Value::Object> wikiRowMetadata(const Value::Object& row) {
  auto meta = parseExistingMetadata(row);
  if (!meta || !meta->has_value()) return std::nullopt;
  const Value* wiki = findMember(**meta, "wiki");
  if (wiki == nullptr || !wiki->isObject()) return std::nullopt;
  return wiki->object();
}

// Accepts only strings, ignoring case and outer blanks: " Modified " gives "modified". Any other
// word, and a number such as the integer 1, gives "" and so counts as not set.
std::string normalizeWikiScalar(const Value* value) {
  if (value == nullptr || !value->isString()) return "";
  const std::string s = base::ToLower(base::TrimSpace(value->str()));
  if (s == "0" || s == "1" || s == "vanilla" || s == "modified" || s == "new") return s;
  return "";
}

// An explicit status replaces whatever is recorded; without one the entry stays as it is.
void mergeRowWikiStatus(const std::string& key, const Value::Object& row, wikiStatusMap& statuses) {
  std::string status = explicitStatus(row);
  if (!status.empty()) statuses[key] = std::move(status);
}

void mergeExplicitWikiStatuses(const std::string& path, wikiStatusMap& statuses) {
  auto doc = loadJSONObject(path);
  for (const auto& [key, row] : keyedBaseRows(doc ? &*doc : nullptr)) mergeRowWikiStatus(key, *row, statuses);
}

// Derives each key's status from where it appears. With "feat:a" in base.json and both "feat:a"
// and "feat:b" as module entries, "feat:a" ends as "modified" and "feat:b" as "new", unless a row
// states its own status.
wikiStatusMap collectDatasetStatuses(const std::string& dir, const nativeSourceDocuments* docs) {
  wikiStatusMap statuses;
  // base.json is read once (or found read ahead): every keyed row
  // "vanilla", then the rows' explicit statuses (mergeExplicitWikiStatuses'
  // work on the same rows).
  const std::string basePath = base::path::Join(dir, "base.json");
  const base::Result<Value::Object>* held = docs != nullptr ? docs->find(basePath) : nullptr;
  // Declared outside the branch because `held`, and through it the pointers in `rows`, may refer
  // to it until the base rows are done.
  base::Result<Value::Object> read;
  if (held == nullptr) {
    read = loadJSONObject(basePath);
    held = &read;
  }
  const auto rows = keyedBaseRows(*held ? &**held : nullptr);
  for (const auto& [key, row] : rows) statuses[key] = "vanilla";
  // A separate pass, so that a key listed twice keeps its explicit status; in a single loop the
  // later row would set it back to "vanilla".
  for (const auto& [key, row] : rows) mergeRowWikiStatus(key, *row, statuses);
  // The order counts: "generated" comes after "modules", so an explicit status there replaces one
  // from a module.
  for (const char* sub : {"modules", "generated"}) {
    forEachModuleFile(base::path::Join(dir, sub), docs, [&](const Value::Object& doc) {
      if (const Value* entries = findMember(doc, "entries"); entries != nullptr && entries->isObject()) {
        for (const auto& [key, entry] : entries->object()) {
          if (!entry.isObject()) continue;
          // Marking comes before merging; the other way round, an explicit status would be
          // overwritten by "modified".
          markTouched(key, statuses);
          mergeRowWikiStatus(key, entry.object(), statuses);
        }
      }
      if (const Value* overrides = findMember(doc, "overrides"); overrides != nullptr && overrides->isList()) {
        for (const Value& entry : overrides->list()) {
          if (!entry.isObject()) continue;
          const std::string key = stringField(entry.object(), "key");
          if (key.empty()) continue;
          markTouched(key, statuses);
          mergeRowWikiStatus(key, entry.object(), statuses);
        }
      }
    });
  }
  return statuses;
}

// Each race file describes one race by its own "key", unlike the "entries" and "overrides" of
// other datasets. Explicit statuses in base rows are not gathered here, but pageStatus still
// honours one on the row it is given.
wikiStatusMap collectRaceStatuses(const std::string& dir) {
  wikiStatusMap statuses;
  auto doc = loadJSONObject(base::path::Join(dir, "base.json"));
  for (const auto& [key, row] : keyedBaseRows(doc ? &*doc : nullptr)) statuses[key] = "vanilla";
  forEachModuleFile(base::path::Join(dir, "races"), nullptr, [&](const Value::Object& race) {
    const std::string key = stringField(race, "key");
    if (key.empty()) return;
    markTouched(key, statuses);
    mergeRowWikiStatus(key, race, statuses);
    if (const Value* core = findMember(race, "core"); core != nullptr && core->isObject()) {
      // Merged last, so a status inside "core" wins over one on the race object around it.
      mergeRowWikiStatus(key, core->object(), statuses);
    }
  });
  return statuses;
}

// The row's own status comes first, then the one collected for its dataset and key. A dataset or
// key without a record counts as "vanilla".
std::string wikiContext::pageStatus(std::string_view dataset, std::string_view key, const Value::Object* row) const {
  if (row != nullptr) {
    if (std::string own = explicitStatus(*row); !own.empty()) return own;
  }
  if (auto ds = statuses.find(std::string(dataset)); ds != statuses.end()) {
    if (auto it = ds->second.find(key); it != ds->second.end() && !it->second.empty()) return it->second;
  }
  return "vanilla";
}

// For "modified" and "feat" the sentence is "This feat has been altered from vanilla." An unlisted
// dataset is called "page", and a status other than "new" or "modified" reads as unchanged.
std::string buildWikiStatusBlock(std::string_view status, std::string_view dataset) {
  std::string_view noun = "page";
  if (dataset == "feat") noun = "feat";
  else if (dataset == "skills") noun = "skill";
  else if (dataset == "spells") noun = "spell";
  else if (dataset == "classes") noun = "class";
  else if (dataset == "baseitems") noun = "item type";
  else if (dataset == "racialtypes") noun = "race";
  std::string sentence;
  if (status == "new") {
    sentence = "This is a new " + std::string(noun) + "!";
  } else if (status == "modified") {
    sentence = "This " + std::string(noun) + " has been altered from vanilla.";
  } else {
    sentence = "This " + std::string(noun) + " is unchanged from vanilla.";
  }
  return "<p class=\"wiki-callout wiki-callout--status\">" + base::EscapeString(sentence) + "</p>";
}

}  // namespace kilncraft::topdata
