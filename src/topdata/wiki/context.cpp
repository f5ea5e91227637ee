// Loading the wiki data context from the topdata JSON sources.
#include <array>
#include <memory>
#include <optional>
#include <utility>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "topdata/collect/dataset_discovery.hpp"
#include "topdata/collect/dataset_collection.hpp"
#include "topdata/collect/registries.hpp"
#include "topdata/collect/row_rules.hpp"
#include "topdata/core/row_ids.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/core/tlk_sources.hpp"
#include "topdata/wiki/internal/context.hpp"

namespace kilncraft::topdata {

namespace {

constexpr std::string_view kRacialtypesOutput = "racialtypes.2da";

// The six datasets of the context, in the order they are collected and
// their row maps filled.
enum wikiDataset : size_t { kFeats, kSkills, kSpells, kBaseItems, kClasses, kMasterfeats, kDatasetCount };

struct datasetCandidates {
  std::array<std::string_view, 2> names;  // tried in order; "" ends the list
};

constexpr std::array<datasetCandidates, kDatasetCount> kCandidates{{
    {{"feat", ""}},
    {{"skills", "skills/core"}},
    {{"spells", ""}},
    {{"baseitems", ""}},
    {{"classes/core", ""}},
    {{"masterfeats", ""}},
}};

const nativeDataset* findDataset(const std::vector<nativeDataset>& discovered, const datasetCandidates& c) {
  for (std::string_view name : c.names) {
    if (name.empty()) break;
    for (const nativeDataset& d : discovered) {
      if (d.Name == name) return &d;
    }
  }
  return nullptr;
}

// Files the keyed rows of `rows` under their keys and their integer ids,
// a later row winning either; keyless rows are left out.
void fileRows(const std::vector<Value::Object>& rows, wikiRowMap& byKey, wikiIDMap* ids) {
  for (const Value::Object& row : rows) {
    const Value* key = findMember(row, "key");
    if (key == nullptr || !key->isString() || key->str().empty()) continue;
    byKey.insert_or_assign(key->str(), &row);
    if (ids == nullptr) continue;
    if (const Value* id = findMember(row, "id"); id != nullptr && id->isInt()) ids->insert_or_assign(id->integer(), key->str());
  }
}

void fileTable(wikiTableMap& tables, std::shared_ptr<const wikiTable> table) {
  if (!table->Key.empty()) tables.insert_or_assign(table->Key, table);
  tables.insert_or_assign(table->OutputStem, std::move(table));
}

}  // namespace

base::Result<wikiTableMap> loadWikiTables(const std::string& dir, nativeSourceDocuments* docs) {
  wikiTableMap tables;
  auto info = base::Stat(dir);
  if (!info) {
    if (base::IsNotExist(info.error())) return tables;
    return base::Fail(info.error());
  }
  if (!info->is_dir()) return base::Fail(base::Sprintf("%s must be a directory", dir));
  auto st = base::Walk(dir, [&](const std::string& path, const base::DirEntry* entry,
                                const base::Error* err) -> base::Status {
    if (err != nullptr) return base::Fail(*err);
    if (entry->is_dir()) return {};
    const std::string name = base::ToLower(base::path::Base(path));
    if (!name.ends_with(".json") || name == "lock.json" || name == "global.json") return {};
    auto doc = loadDatasetDocument(path, docs);
    if (!doc) return base::Fail(doc.error());
    auto found = doc->find("rows");
    Value* rows = found == doc->end() ? nullptr : &found->second;
    if (rows == nullptr || !rows->isList()) return base::Fail(base::Sprintf("%s: rows must be an array", path));
    auto table = std::make_shared<wikiTable>();
    for (Value& row : rows->list()) {
      if (!row.isObject()) return base::Fail(base::Sprintf("%s: row must be an object", path));
      table->Rows.push_back(std::move(row.object()));
    }
    const Value* output = findMember(*doc, "output");
    if (output != nullptr && output->isString() && !output->str().empty()) {
      table->Output = output->str();
    } else {
      const std::string base = base::path::Base(path);
      table->Output = base.substr(0, base.size() - base::path::Ext(base).size()) + ".2da";
    }
    table->OutputStem = outputStem(table->Output);
    table->Key = stringField(*doc, "key");
    fileTable(tables, std::move(table));
    return {};
  });
  if (!st) return base::Fail(st.error());
  return tables;
}

base::Result<wikiTableMap> loadWikiTablesFromDirs(const std::vector<std::string>& dirs, nativeSourceDocuments* docs) {
  wikiTableMap merged;
  for (const std::string& dir : dirs) {
    auto tables = loadWikiTables(dir, docs);
    if (!tables) return base::Fail(tables.error());
    for (auto& [name, table] : *tables) merged.insert_or_assign(name, std::move(table));
  }
  return merged;
}

base::Result<std::vector<nativeCollectedDataset>> collectWikiRacialtypesDatasets(
    const std::string& dataDir, const std::vector<nativeDataset>& discovered, nativeSourceDocuments* docs,
    nativeReferencedKeysCache* referenced) {
  std::vector<nativeCollectedDataset> retained;
  nativeReferencedKeysCache own;
  nativeReferencedKeysCache* cache = referenced != nullptr ? referenced : &own;
  for (const nativeDataset& d : discovered) {
    if (!base::path::Slashed(d.Name).starts_with("racialtypes/")) continue;
    auto collected = collectNativeDatasetRows(d, cache, docs);
    if (!collected) return base::Fail(collected.error());
    if (collected->Dataset.OutputName == kRacialtypesOutput || !collected->TableKey.empty()) {
      retained.push_back(std::move(*collected));
    }
  }
  if (!retained.empty()) return retained;
  return collectRacialtypesRegistryDatasets(dataDir, false);
}

wikiStatusMap collectWikiRacialtypeStatuses(const std::string& dataDir) {
  const std::string core = base::path::Join(dataDir, "racialtypes/core");
  if (base::IsDir(core)) return collectDatasetStatuses(core);
  return collectRaceStatuses(base::path::Join(dataDir, "racialtypes/registry"));
}

namespace {

using collectedDatasets = std::array<std::optional<nativeCollectedDataset>, kDatasetCount>;

// The talk-table texts of the base dialog file, when it exists.
base::Status loadDialog(wikiContext& ctx, const std::string& sourceDir) {
  auto dialog = loadBaseDialogData(base::path::Join(sourceDir, "base_dialog.json"));
  if (!dialog) return base::Fail(dialog.error());
  if (dialog->has_value()) {
    for (auto& [key, entry] : (*dialog)->Entries) ctx.dialog.emplace(key, std::move(entry.Text));
  }
  return {};
}

// The row statuses of the datasets found, read from the base files before
// the collections take them over. Skills are read from the skills directory
// even when the dataset was found as skills/core.
void fileDatasetStatuses(wikiContext& ctx, const std::string& dataDir, const std::vector<nativeDataset>& discovered,
                         nativeSourceDocuments* docs) {
  constexpr std::array<std::pair<wikiDataset, std::pair<std::string_view, std::string_view>>, 5> kStatusDirs{{
      {kFeats, {"feat", "feat"}},
      {kSkills, {"skills", "skills"}},
      {kSpells, {"spells", "spells"}},
      {kBaseItems, {"baseitems", "baseitems"}},
      {kClasses, {"classes", "classes/core"}},
  }};
  for (const auto& [dataset, names] : kStatusDirs) {
    if (findDataset(discovered, kCandidates[dataset]) == nullptr) continue;
    ctx.statuses[std::string(names.first)] = collectDatasetStatuses(base::path::Join(dataDir, names.second), docs);
  }
}

// The six datasets, each by its first discovered candidate; absent ones stay
// empty. The collections leave the final lock pruning out: the context keeps
// rows alone.
base::Result<collectedDatasets> collectDatasets(const std::vector<nativeDataset>& discovered,
                                                nativeReferencedKeysCache& cache, nativeSourceDocuments* docs) {
  collectedDatasets datasets;
  for (size_t i = 0; i < kDatasetCount; ++i) {
    const nativeDataset* d = findDataset(discovered, kCandidates[i]);
    if (d == nullptr) continue;
    auto collected = collectNativeDatasetRows(*d, &cache, docs);
    if (!collected) return base::Fail(collected.error());
    datasets[i] = std::move(*collected);
  }
  return datasets;
}

// Racial types: the rows of the table of races move into the context's
// storage (the last such table wins; null without one), the race tables are
// filed as copies.
base::Result<const std::vector<Value::Object>*> fileRacialtypes(wikiContext& ctx, const std::string& dataDir,
                                                                const std::vector<nativeDataset>& discovered,
                                                                nativeSourceDocuments* docs,
                                                                nativeReferencedKeysCache& cache) {
  auto races = collectWikiRacialtypesDatasets(dataDir, discovered, docs, &cache);
  if (!races) return base::Fail(races.error());
  const std::vector<Value::Object>* raceRows = nullptr;
  for (nativeCollectedDataset& ds : *races) {
    if (ds.Dataset.OutputName == kRacialtypesOutput) {
      ctx.rowStorage.push_back(std::move(ds.Rows));
      raceRows = &ctx.rowStorage.back();
      continue;
    }
    auto table = std::make_shared<wikiTable>();
    table->Key = ds.TableKey;
    table->Output = ds.Dataset.OutputName;
    table->OutputStem = outputStem(table->Output);
    table->Rows.reserve(ds.Rows.size());
    for (const Value::Object& row : ds.Rows) table->Rows.push_back(cloneRowMap(row));
    fileTable(ctx.raceFeatTables, std::move(table));
  }
  return raceRows;
}

// The class tables, each from its directories under classes/.
base::Status loadClassTables(wikiContext& ctx, const std::string& classesDir, nativeSourceDocuments* docs) {
  auto classDir = [&](std::string_view name) { return base::path::Join(classesDir, name); };
  const std::array<std::pair<wikiTableMap*, std::vector<std::string>>, 6> classTables{{
      {&ctx.classFeatTables, {classDir("feats")}},
      {&ctx.classSkillTables, {classDir("skills")}},
      {&ctx.classBonusTables, {classDir("bonusfeats"), classDir("bfeat")}},
      {&ctx.classSaveTables, {classDir("savingthrows"), classDir("savthr")}},
      {&ctx.classSpellGainTables, {classDir("spellsgained")}},
      {&ctx.classSpellKnownTables, {classDir("spellsknown")}},
  }};
  for (const auto& [field, dirs] : classTables) {
    auto tables = loadWikiTablesFromDirs(dirs, docs);
    if (!tables) return base::Fail(tables.error());
    *field = std::move(*tables);
  }
  return {};
}

// The class spellbooks by class, a later spec of a class winning; any
// diagnostic fails the load.
base::Status loadClassSpellbooks(wikiContext& ctx, const std::string& classesDir) {
  auto [specs, diagnostics] = loadClassSpellbookSpecs(base::path::Join(classesDir, "spellbooks"));
  if (!diagnostics.empty()) {
    return base::Fail(base::Sprintf("load class spellbooks for wiki: %s", diagnosticsTextForError(diagnostics)));
  }
  for (classSpellbookSpec& spec : specs) {
    std::string cls = spec.Class;
    ctx.classSpellbooks.insert_or_assign(std::move(cls), std::move(spec));
  }
  return {};
}

// The row maps. The collected rows move into the context's storage once;
// every map points at them. Then the union, a later map winning a key: the
// feats (most rows) copied whole, the rest filed over them.
void fileRowMaps(wikiContext& ctx, collectedDatasets& datasets, const std::vector<Value::Object>* raceRows) {
  std::array<const std::vector<Value::Object>*, kDatasetCount> stored{};
  for (size_t i = 0; i < kDatasetCount; ++i) {
    if (!datasets[i]) continue;
    ctx.rowStorage.push_back(std::move(datasets[i]->Rows));
    stored[i] = &ctx.rowStorage.back();
  }
  static const std::vector<Value::Object> kNoRows;
  auto rowsOf = [&](wikiDataset i) -> const std::vector<Value::Object>& { return stored[i] ? *stored[i] : kNoRows; };
  fileRows(rowsOf(kFeats), ctx.featRows, &ctx.featIDToKey);
  fileRows(rowsOf(kSkills), ctx.skillRows, &ctx.skillIDToKey);
  fileRows(rowsOf(kSpells), ctx.spellRows, nullptr);
  fileRows(rowsOf(kBaseItems), ctx.baseitemRows, nullptr);
  fileRows(rowsOf(kClasses), ctx.classRows, &ctx.classIDToKey);
  fileRows(raceRows != nullptr ? *raceRows : kNoRows, ctx.raceRows, &ctx.raceIDToKey);
  fileRows(rowsOf(kMasterfeats), ctx.masterfeatRows, nullptr);
  for (const auto& [key, row] : ctx.masterfeatRows) {
    if (const Value* id = findMember(*row, "id"); id != nullptr && id->isInt()) {
      ctx.masterfeatIDToKey.try_emplace(id->integer(), key);
    }
  }
  ctx.rowsByKey = ctx.featRows;
  for (const wikiRowMap* m : {&ctx.skillRows, &ctx.spellRows, &ctx.baseitemRows, &ctx.classRows, &ctx.raceRows,
                              &ctx.masterfeatRows}) {
    for (const auto& [key, row] : *m) ctx.rowsByKey.insert_or_assign(key, row);
  }
}

}  // namespace

base::Result<wikiContext> loadWikiContext(const std::string& dataDir, const std::string& sourceDir) {
  wikiContext ctx;
  // One vector per dataset and one for the races: reserved so that the
  // vectors never move while the row maps are filled.
  ctx.rowStorage.reserve(kDatasetCount + 1);

  if (auto st = loadDialog(ctx, sourceDir); !st) return base::Fail(st.error());

  // Discovery parses every dataset file once; the collections take the
  // documents over instead of reading the files again.
  auto docs = std::make_unique<nativeSourceDocuments>();
  auto discovered = discoverNativeDatasets(dataDir, docs.get());
  if (!discovered) return base::Fail(discovered.error());
  fileDatasetStatuses(ctx, dataDir, *discovered, docs.get());

  // The cache holds any referenced-key scan feat generation asks for.
  nativeReferencedKeysCache cache;
  auto datasets = collectDatasets(*discovered, cache, docs.get());
  if (!datasets) return base::Fail(datasets.error());
  auto raceRows = fileRacialtypes(ctx, dataDir, *discovered, docs.get(), cache);
  if (!raceRows) return base::Fail(raceRows.error());

  const std::string classesDir = base::path::Join(dataDir, "classes");
  if (auto st = loadClassTables(ctx, classesDir, docs.get()); !st) return base::Fail(st.error());
  docs.reset();  // what is left: documents the context never reads
  if (auto st = loadClassSpellbooks(ctx, classesDir); !st) return base::Fail(st.error());

  fileRowMaps(ctx, *datasets, *raceRows);
  ctx.statuses["racialtypes"] = collectWikiRacialtypeStatuses(dataDir);
  ctx.implementedFeats = ctx.collectImplementedFeatKeys();
  return ctx;
}

}  // namespace kilncraft::topdata
