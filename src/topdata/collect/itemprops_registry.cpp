/*
 * Turns the item property registry, JSON model files plus a lockfile, into generated 2da datasets,
 * and checks the same registry for authoring errors. Collection loads the files, assigns ids to
 * properties, cost models and param models, then builds the property tables, the index tables and
 * a dataset per owned model table. Ids must come before rows, because property rows store the ids
 * of the cost and param models they refer to. Validation loads the registry on its own but shares
 * the table, label and availability helpers, so both sides read a row alike. Collection stops at
 * the first error, while validation gathers findings in a report.
 */
#include "topdata/collect/internal/itemprops_registry.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "topdata/collect/internal/discovery.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/core/text_fields.hpp"
#include "topdata/collect/registries.hpp"
#include "topdata/collect/row_rules.hpp"

namespace kilncraft::topdata {

namespace {

// addPropertyRows cuts this prefix off a property key to derive the keys of both output rows, so
// "itemprop:haste" gives "haste".
constexpr std::string_view kPropertyPrefix = "itemprop:";
// A family name is both the part of a model key before the colon and the last part of the dataset
// prefix. The id assignment below spells the cost and param families out again with the colon
// attached, so a renamed family must change there too.
constexpr std::string_view kCostFamily = "cost_models";
constexpr std::string_view kParamFamily = "param_models";
constexpr std::string_view kSubtypeFamily = "subtype_models";

// One availability group in its three spellings: the short name used for comparing, the numbered
// alias authors may write instead, and the exact column header. An alias has to be lower case with
// underscores, the form normalizeAvailabilityName produces, or its lookup would never match.
struct availabilityGroup {
  std::string_view shortName, alias, column;
};

// The groups in the column order of itemprops.2da.
constexpr std::array<availabilityGroup, 22> kAvailabilityGroups{{
    {"melee", "0_melee", "0_Melee"},
    {"ranged", "1_ranged", "1_Ranged"},
    {"thrown", "2_thrown", "2_Thrown"},
    {"staves", "3_staves", "3_Staves"},
    {"rods", "4_rods", "4_Rods"},
    {"ammo", "5_ammo", "5_Ammo"},
    {"arm_shld", "6_arm_shld", "6_Arm_Shld"},
    {"helm", "7_helm", "7_Helm"},
    {"potions", "8_potions", "8_Potions"},
    {"scrolls", "9_scrolls", "9_Scrolls"},
    {"wands", "10_wands", "10_Wands"},
    {"thieves", "11_thieves", "11_Thieves"},
    {"trapkits", "12_trapkits", "12_TrapKits"},
    {"hide", "13_hide", "13_Hide"},
    {"claw", "14_claw", "14_Claw"},
    {"misc_uneq", "15_misc_uneq", "15_Misc_Uneq"},
    {"misc", "16_misc", "16_Misc"},
    {"no_props", "17_no_props", "17_No_Props"},
    {"containers", "18_containers", "18_Containers"},
    {"healerkit", "19_healerkit", "19_HealerKit"},
    {"torch", "20_torch", "20_Torch"},
    {"glove", "21_glove", "21_Glove"},
}};

// The two lookup maps of the groups: alias -> short name, short name -> column.
struct availabilityMaps {
  // The views point at the string literals of the group table, so they stay valid for the whole
  // run.
  std::map<std::string_view, std::string_view> shortByAlias, columnByShort;
  // emplace keeps the first entry of a repeated key, so a second group with the same alias or
  // short name would be dropped without notice.
  availabilityMaps() {
    for (const availabilityGroup& g : kAvailabilityGroups) {
      shortByAlias.emplace(g.alias, g.shortName);
      columnByShort.emplace(g.shortName, g.column);
    }
  }
};
const availabilityMaps kAvailabilityMaps;

// Whether a model's "table" is one the registry owns; the table when it is.
const Value::Object* ownedTable(const Value::Object& model) {
  const Value* table = findMember(model, "table");
  // A missing table, or one that is not an object, counts as not owned rather than as an error;
  // callers skip such a model.
  if (table == nullptr || !table->isObject()) return nullptr;
  // The ownership word matches in any letter case, and a table without it is left alone by both
  // collection and validation.
  if (!base::EqualFold(stringField(table->object(), "ownership"), "owned")) return nullptr;
  return &table->object();
}

// "output", else "resref" + ".2da".
std::string ownedTableOutput(const Value::Object& table) {
  std::string output = stringField(table, "output");
  // A table with resref "iprp_x" and no output is written as "iprp_x.2da"; a stated output is
  // taken as it is, with no extension added.
  if (output.empty()) output = stringField(table, "resref") + ".2da";
  return output;
}

// A key without its family name and colon, or the whole key.
std::string_view modelName(std::string_view key, std::string_view family) {
  // With the family "cost_models", the key "cost_models:x" gives "x", while "cost_modelsx" stays
  // whole because the colon is missing. The first test also ensures that the key is long enough
  // for substr.
  if (key.starts_with(family) && key.substr(family.size()).starts_with(':')) return key.substr(family.size() + 1);
  return key;
}

// A row's id as the assignment gave it.
struct keyedRow {
  // Points into the registry's own vector, so that vector must neither change nor go away while
  // keyed rows are in use.
  const Value::Object* row;
  std::string key;
  int64_t id;
};

// `rows` with their ids, sorted by id (file order among equals).
std::vector<keyedRow> sortedByID(const std::vector<Value::Object>& rows, const registryIDAssignment& ids) {
  std::vector<keyedRow> out;
  out.reserve(rows.size());
  for (const Value::Object& row : rows) {
    std::string key = stringField(row, "key");
    // Expects an id for the key of every row, so the assignment has to be the one made from these
    // same rows. The lookup comes before the key is moved into the result.
    int64_t id = ids.IDs.at(key);
    out.push_back({&row, std::move(key), id});
  }
  // Rows that repeat a key share one id, so stability is what keeps their order, and with it the
  // output, the same from run to run.
  std::stable_sort(out.begin(), out.end(), [](const keyedRow& a, const keyedRow& b) { return a.id < b.id; });
  return out;
}

// The rows of itemprops.2da and itempropdef.2da for one property.
base::Status addPropertyRows(const keyedRow& p, const std::map<std::string, const Value::Object*>& subtypes,
                             const registryIDAssignment& costIDs, const registryIDAssignment& paramIDs,
                             std::vector<Value::Object>& setRows, std::vector<Value::Object>& defRows) {
  const Value::Object& prop = *p.row;
  // A view into p.key, valid as long as the keyed row is. The key must be at least as long as the
  // prefix, since substr throws when it starts past the end.
  std::string_view name = std::string_view(p.key).substr(kPropertyPrefix.size());

  // An unknown group or a malformed list fails the whole property, with its key put in front of
  // the message.
  auto groups = canonicalAvailability(prop);
  if (!groups) return base::Fail(base::Errorf("%s: %w", p.key, groups.error()));
  Value::Object set{
      {"id", p.id},
      {"key", base::Sprintf("itemprops:%s", name)},
      {"StringRef", itempropsSetName(prop)},
      {"Label", itempropsSetLabel(prop)},
  };
  for (const availabilityGroup& g : kAvailabilityGroups) {
    // The binary search relies on canonicalAvailability returning its names sorted. For the
    // availability ["melee", "2_Thrown"], the columns 0_Melee and 2_Thrown get "1" and the other
    // twenty get "****".
    bool on = std::binary_search(groups->begin(), groups->end(), g.shortName);
    set.emplace(std::string(g.column), on ? "1" : "****");
  }

  // Each reference cell starts as "****" and keeps it when the property has no such reference. A
  // reference that is present but unknown is an error instead, so a misspelt key can't pass as an
  // empty cell.
  Value subtypeCell("****");
  if (registryRef ref = refField(findMember(prop, "subtype")); ref.Present) {
    auto model = subtypes.find(ref.Text);
    if (model == subtypes.end()) return base::Fail(base::Errorf("%s: unknown subtype ref %s", p.key, ref.Text));
    // The subtype cell holds the name of the model's table, unlike the cost and param cells below,
    // which hold the numeric id of a model. That is why subtype models need no id assignment.
    std::string resref = stringField(*model->second, "table_resref");
    if (resref.empty()) {
      return base::Fail(base::Errorf("%s: subtype model %s is missing table_resref", p.key, ref.Text));
    }
    subtypeCell = std::move(resref);
  }
  Value costCell("****"), costTableCell("****");
  if (const Value* cost = findMember(prop, "cost"); cost != nullptr && cost->isObject()) {
    // The value and the table reference are independent: a cost object without a reference still
    // fills the Cost cell and leaves CostTableResRef at "****".
    costCell = formatRegistryScalar(cost->find("value"));
    if (registryRef ref = refField(cost); ref.Present) {
      auto id = costIDs.IDs.find(ref.Text);
      if (id == costIDs.IDs.end()) return base::Fail(base::Errorf("%s: unknown cost ref %s", p.key, ref.Text));
      // The id is the model's row number in the cost index table, because
      // collectItempropsRegistryDatasets builds that table from the same assignment.
      costTableCell = std::to_string(id->second);
    }
  }
  Value paramCell("****");
  if (registryRef ref = refField(findMember(prop, "param")); ref.Present) {
    auto id = paramIDs.IDs.find(ref.Text);
    if (id == paramIDs.IDs.end()) return base::Fail(base::Errorf("%s: unknown param ref %s", p.key, ref.Text));
    paramCell = std::to_string(id->second);
  }
  // Both rows are added only after the last check that can fail, so an error leaves neither vector
  // with half a property.
  defRows.push_back(Value::Object{
      {"id", p.id},
      {"key", base::Sprintf("itempropdef:%s", name)},
      {"Name", copyOrNull(findMember(prop, "name"))},
      {"Label", itempropsDefLabel(prop)},
      {"SubTypeResRef", std::move(subtypeCell)},
      {"Cost", std::move(costCell)},
      {"CostTableResRef", std::move(costTableCell)},
      {"Param1ResRef", std::move(paramCell)},
      {"GameStrRef", copyOrNull(findMember(prop, "property_text"))},
      {"Description", nullableRegistryField(prop, "description")},
  });
  setRows.push_back(std::move(set));
  return {};
}

}  // namespace

const std::vector<std::string>& itempropsAvailabilityColumns() {
  // Built on the first call and kept, so the returned reference stays valid. The order follows the
  // group table, which makes that table's order the column order of the output.
  static const std::vector<std::string> columns = [] {
    std::vector<std::string> out;
    for (const availabilityGroup& g : kAvailabilityGroups) out.emplace_back(g.column);
    return out;
  }();
  return columns;
}

// Has three outcomes: an error, an empty optional when openRegistry finds no registry, and the
// filled registry. Callers treat the empty optional as nothing to do.
base::Result<std::optional<itempropsRegistry>> loadItempropsRegistry(const std::string& dataDir) {
  auto location = openRegistry(dataDir, "itemprops");
  if (!location) return base::Fail(location.error());
  if (!*location) return std::nullopt;
  itempropsRegistry r{std::move(**location)};
  // Pairs each file with the vector of r it fills; the pointers refer to the local r, so it must
  // stay in place until the loop is done.
  const std::pair<std::string_view, std::vector<Value::Object>*> files[] = {
      {"properties.json", &r.Properties},
      {"cost_models.json", &r.CostModels},
      {"param_models.json", &r.ParamModels},
      {"subtype_models.json", &r.SubtypeModels},
  };
  for (const auto& [file, rows] : files) {
    auto loaded = loadRegistryRows(base::path::Join(r.RootPath, file));
    if (!loaded) return base::Fail(loaded.error());
    *rows = std::move(*loaded);
  }
  return r;
}

// Without a registry the result is an empty list, not an error. With save off, newly assigned ids
// still shape the rows but are not written to the lockfile here.
base::Result<std::vector<nativeCollectedDataset>> collectItempropsRegistryDatasets(const std::string& dataDir,
                                                                                   bool save) {
  auto loaded = loadItempropsRegistry(dataDir);
  if (!loaded) return base::Fail(loaded.error());
  if (!*loaded) return std::vector<nativeCollectedDataset>{};
  itempropsRegistry& r = **loaded;

  // The three assignments work on the same lock data, so a single save afterwards covers them all.
  auto propIDs = assignRegistryIDs(r.Properties, r.LockData, kPropertyPrefix);
  if (!propIDs) return base::Fail(propIDs.error());
  auto costIDs = assignRegistryIDs(r.CostModels, r.LockData, "cost_models:");
  if (!costIDs) return base::Fail(costIDs.error());
  auto paramIDs = assignRegistryIDs(r.ParamModels, r.LockData, "param_models:");
  if (!paramIDs) return base::Fail(paramIDs.error());
  // The lock is written before any row is built, so new ids stay recorded even when a later step
  // fails. An unchanged lock is not rewritten.
  if (save && (propIDs->Changed || costIDs->Changed || paramIDs->Changed)) {
    if (auto st = saveLockfile(r.LockPath, r.LockData); !st) return base::Fail(st.error());
  }

  std::map<std::string, const Value::Object*> subtypes;
  for (const Value::Object& model : r.SubtypeModels) {
    std::string key = stringField(model, "key");
    // The last row with a key wins. Validation accepts a repeated key when the table names differ
    // only in letter case, so with "IPRP_A" followed by "iprp_a" the cell gets "iprp_a". Rows
    // without a key can't be referred to and are left out.
    if (!key.empty()) subtypes.insert_or_assign(std::move(key), &model);
  }

  std::vector<Value::Object> setRows, defRows, costRows, paramRows;
  // Going by id rather than by file order means that moving a property within its file leaves the
  // output order unchanged.
  for (const keyedRow& p : sortedByID(r.Properties, *propIDs)) {
    if (auto st = addPropertyRows(p, subtypes, *costIDs, *paramIDs, setRows, defRows); !st) {
      return base::Fail(st.error());
    }
  }
  for (const keyedRow& m : sortedByID(r.CostModels, *costIDs)) {
    costRows.push_back(Value::Object{
        {"id", m.id},
        {"key", m.key},
        {"Name", stringField(*m.row, "index_name")},
        {"Label", stringField(*m.row, "label")},
        {"ClientLoad", formatRegistryScalar(findMember(*m.row, "client_load"))},
    });
  }
  for (const keyedRow& m : sortedByID(r.ParamModels, *paramIDs)) {
    const Value* table = findMember(*m.row, "table");
    // A param model needs a table object whether it is owned or not, because the index row takes
    // its TableResRef from there.
    if (table == nullptr || !table->isObject()) return base::Fail(base::Errorf("%s: param model missing table", m.key));
    paramRows.push_back(Value::Object{
        {"id", m.id},
        {"key", m.key},
        {"Name", nullableRegistryField(*m.row, "name")},
        {"Lable", stringField(*m.row, "label")},
        {"TableResRef", stringField(table->object(), "resref")},
    });
  }

  std::vector<nativeCollectedDataset> out;
  // Copied, since the shared list must not gain the two extra columns. The set table ends up with
  // 24 columns: the 22 groups, StringRef and Label.
  std::vector<std::string> setColumns = itempropsAvailabilityColumns();
  setColumns.emplace_back("StringRef");
  setColumns.emplace_back("Label");
  out.push_back(
      newGeneratedDataset("itemprops/registry/itemprops", "itemprops.2da", std::move(setColumns), std::move(setRows)));
  out.push_back(newGeneratedDataset(
      "itemprops/registry/itempropdef", "itempropdef.2da",
      {"Name", "Label", "SubTypeResRef", "Cost", "CostTableResRef", "Param1ResRef", "GameStrRef", "Description"},
      std::move(defRows)));
  out.push_back(newGeneratedDataset("itemprops/registry/costtable_index", "iprp_costtable.2da",
                                    {"Name", "Label", "ClientLoad"}, std::move(costRows)));
  out.push_back(newGeneratedDataset("itemprops/registry/paramtable_index", "iprp_paramtable.2da",
                                    {"Name", "Lable", "TableResRef"}, std::move(paramRows)));
  const std::pair<const std::vector<Value::Object>*, std::string_view> families[] = {
      {&r.CostModels, kCostFamily}, {&r.ParamModels, kParamFamily}, {&r.SubtypeModels, kSubtypeFamily}};
  for (const auto& [models, family] : families) {
    // The model "cost_models:x" becomes the dataset "itemprops/registry/cost_models/x". These
    // owned tables follow the four fixed datasets in the result.
    auto owned = collectItempropsAuxiliaryDatasets(*models, family, base::Sprintf("itemprops/registry/%s", family));
    if (!owned) return base::Fail(owned.error());
    for (auto& d : *owned) out.push_back(std::move(d));
  }
  return out;
}

// Builds one dataset per owned table and skips the other models, so the result can be shorter than
// the input. One bad table fails the whole call.
base::Result<std::vector<nativeCollectedDataset>> collectItempropsAuxiliaryDatasets(
    const std::vector<Value::Object>& models, std::string_view family, std::string_view datasetPrefix) {
  std::vector<nativeCollectedDataset> out;
  for (const Value::Object& model : models) {
    const Value::Object* table = ownedTable(model);
    if (table == nullptr) continue;
    std::string key = stringField(model, "key");
    std::string output = ownedTableOutput(*table);
    // The table is written into the compiled directory under this name.
    if (!isPlainOutputName(output)) {
      return base::Fail(base::Errorf("%s: output %q must be a plain file name", key, output));
    }
    const Value* columns = findMember(*table, "columns");
    if (columns == nullptr || !columns->isList())
      return base::Fail(base::Errorf("%s: owned table is missing columns", key));
    std::vector<std::string> names;
    // The names keep their authored order, which becomes the column order of the dataset.
    for (const Value& c : columns->list()) {
      if (!c.isString()) return base::Fail(base::Errorf("%s: owned table columns must be strings", key));
      names.push_back(c.str());
    }
    const Value* rows = findMember(*table, "rows");
    if (rows == nullptr || !rows->isList())
      return base::Fail(base::Errorf("%s: owned table rows must be an array", key));
    // A view into key, which therefore has to stay unmoved until the dataset name is built at the
    // end of the loop body.
    std::string_view name = modelName(key, family);
    nativeDataset context;
    context.Name = base::Sprintf("%s/%s", family, name);
    // Owned tables of any family use the spec of the itemprops dataset; the context's name tells
    // them apart.
    context.Spec = specForDataset("itemprops");
    std::vector<Value::Object> canonical;
    canonical.reserve(rows->list().size());
    for (size_t i = 0; i < rows->list().size(); ++i) {
      const Value& row = rows->list()[i];
      if (!row.isObject()) return base::Fail(base::Errorf("%s: owned table row %d must be an object", key, i));
      // The position in the list is handed on as the row's number, counted from zero, so
      // reordering authored rows can change the result.
      auto c = canonicalizeBaseRow(names, row.object(), static_cast<int64_t>(i), context);
      if (!c) return base::Fail(c.error());
      canonical.push_back(std::move(*c));
    }
    out.push_back(newGeneratedDataset(base::Sprintf("%s/%s", datasetPrefix, name), std::move(output), std::move(names),
                                      std::move(canonical)));
  }
  return out;
}

std::string normalizeAvailabilityName(std::string_view name) {
  // Lower case, trimming and underscores come before the alias lookup: " 6-Arm Shld " becomes
  // "6_arm_shld" and then "arm_shld". A name that matches no alias is returned in its cleaned
  // form, and the caller decides whether it is known.
  std::string s(base::TrimSpace(base::ToLower(name)));
  std::replace(s.begin(), s.end(), ' ', '_');
  std::replace(s.begin(), s.end(), '-', '_');
  if (auto it = kAvailabilityMaps.shortByAlias.find(s); it != kAvailabilityMaps.shortByAlias.end()) {
    return std::string(it->second);
  }
  return s;
}

// Returns the short names sorted and without repeats, which the binary search in addPropertyRows
// depends on. A property without the member belongs to no group, and that is allowed.
base::Result<std::vector<std::string>> canonicalAvailability(const Value::Object& property) {
  const Value* list = findMember(property, "availability");
  if (list == nullptr) return std::vector<std::string>{};
  if (!list->isList()) return base::Fail("availability must be an array");
  // Types are checked in a pass of their own, so ["bogus", 5] is reported as a non-string value
  // and not as an unknown group.
  for (const Value& v : list->list()) {
    if (!v.isString()) return base::Fail("availability values must be strings");
  }
  std::set<std::string> groups;
  for (const Value& v : list->list()) {
    std::string group = normalizeAvailabilityName(v.str());
    if (!kAvailabilityMaps.columnByShort.contains(group)) {
      // Quotes the spelling the author wrote, not the normalized one, so that it can be found in
      // the file.
      return base::Fail(base::Errorf("unknown availability group %q", v.str()));
    }
    // The set merges spellings of one group, such as "Melee" and "0_melee", and puts the names in
    // byte order rather than column order.
    groups.insert(std::move(group));
  }
  return std::vector<std::string>(groups.begin(), groups.end());
}

Value itempropsSetName(const Value::Object& property) {
  // A set_name that is present wins whatever it holds, unlike set_label below, which counts only
  // when it isn't empty.
  if (const Value* setName = findMember(property, "set_name")) return deepCopyValue(*setName);
  return copyOrNull(findMember(property, "name"));
}

std::string itempropsSetLabel(const Value::Object& property) {
  std::string label = stringField(property, "set_label");
  if (!label.empty()) return label;
  return itempropsDefLabel(property);
}

std::string itempropsDefLabel(const Value::Object& property) { return stringField(property, "label"); }

// ---------------------------------------------------------------- validation

namespace {

// Claims the lower-cased `label` for `key`; the finding when another key
// holds it.
void claimLabel(std::map<std::string, std::string>& claims, const std::string& label, const std::string& key,
                std::string_view what, const std::string& path, ValidationReport& report) {
  // The first key to claim a label keeps it, so later collisions are all reported against that
  // key. A repeat under the same key is no collision here; duplicate keys have their own finding.
  auto [it, fresh] = claims.try_emplace(base::ToLower(label), key);
  if (!fresh && it->second != key) {
    report.Add(kSeverityError, path,
               base::Sprintf("generated %s label collision between %q and %q", what, it->second, key));
  }
}

}  // namespace

void validateOwnedRegistryTable(const std::string& modelsPath, const std::string& key, const Value::Object& model,
                                std::map<std::string, std::string>& claimed, ValidationReport& report) {
  const Value::Object* table = ownedTable(model);
  if (table == nullptr) return;
  // A resref is required even when an output is given. Without one the remaining checks are
  // skipped, so the table claims no output name.
  if (stringField(*table, "resref").empty()) {
    report.Add(kSeverityError, modelsPath, base::Sprintf("%s: owned table is missing resref", key));
    return;
  }
  // The caller passes one claim map for the cost, param and subtype models, so two families can't
  // write the same file either. Lower-casing makes the output "IPRP_X.2da" collide with a table
  // whose resref is "iprp_x".
  auto [it, fresh] = claimed.try_emplace(base::ToLower(ownedTableOutput(*table)), key);
  if (!fresh && it->second != key) {
    report.Add(kSeverityError, modelsPath,
               base::Sprintf("owned table output collision between %q and %q", it->second, key));
  }
  const Value* columns = findMember(*table, "columns");
  if (columns == nullptr || !columns->isList()) {
    report.Add(kSeverityError, modelsPath, base::Sprintf("%s: owned table columns must be an array", key));
  }
  const Value* rows = findMember(*table, "rows");
  if (rows == nullptr || !rows->isList()) {
    report.Add(kSeverityError, modelsPath, base::Sprintf("%s: owned table rows must be an array", key));
  }
}

// Checks the models before the properties, because the key sets gathered from the models are what
// the property references are tested against. A load failure is the only finding when it happens,
// as there is nothing further to check.
void validateItempropsRegistryGraph(const std::string& dataDir, ValidationReport& report) {
  auto loaded = loadItempropsRegistry(dataDir);
  if (!loaded) {
    report.Add(kSeverityError, base::path::Join(dataDir, "itemprops", "registry"), loaded.error().text());
    return;
  }
  if (!*loaded) return;
  const itempropsRegistry& r = **loaded;
  const std::string costPath = base::path::Join(r.RootPath, "cost_models.json");
  const std::string paramPath = base::path::Join(r.RootPath, "param_models.json");
  const std::string subtypePath = base::path::Join(r.RootPath, "subtype_models.json");
  const std::string propPath = base::path::Join(r.RootPath, "properties.json");
  std::map<std::string, std::string> claimedOutputs;

  // Cost and parameter models: keys once each, owned tables sound.
  std::set<std::string> costKeys, paramKeys;
  const std::tuple<const std::vector<Value::Object>*, std::string_view, const std::string*, std::set<std::string>*>
      families[] = {{&r.CostModels, "cost", &costPath, &costKeys}, {&r.ParamModels, "param", &paramPath, &paramKeys}};
  for (const auto& [models, what, path, known] : families) {
    for (const Value::Object& model : *models) {
      std::string key = stringField(model, "key");
      if (key.empty()) {
        report.Add(kSeverityError, *path, base::Sprintf("%s model row is missing key", what));
        continue;
      }
      // A duplicate is reported but its table is still checked, so one run shows the problems of
      // both rows.
      if (!known->insert(key).second) {
        report.Add(kSeverityError, *path, base::Sprintf("duplicate %s model key %q", what, key));
      }
      validateOwnedRegistryTable(*path, key, model, claimedOutputs, report);
    }
  }

  // Subtype models: a key may repeat with the same table in any letter case.
  std::map<std::string, std::string> subtypeResrefs;
  for (const Value::Object& model : r.SubtypeModels) {
    std::string key = stringField(model, "key");
    if (key.empty()) {
      report.Add(kSeverityError, subtypePath, "subtype model row is missing key");
      continue;
    }
    std::string resref = stringField(model, "table_resref");
    // Only the first row of a key has its table validated. After "IPRP_A", a second row with
    // "iprp_a" passes, while one with "iprp_b" is reported.
    auto [it, fresh] = subtypeResrefs.try_emplace(key, resref);
    if (fresh) {
      validateOwnedRegistryTable(subtypePath, key, model, claimedOutputs, report);
    } else if (!base::EqualFold(it->second, resref)) {
      report.Add(kSeverityError, subtypePath, base::Sprintf("duplicate subtype model key %q", key));
    }
  }

  std::set<std::string> propKeys;
  std::map<std::string, std::string> defLabels, setLabels;
  for (const Value::Object& prop : r.Properties) {
    std::string key = stringField(prop, "key");
    if (key.empty()) {
      report.Add(kSeverityError, propPath, "property row is missing key");
      continue;
    }
    if (!propKeys.insert(key).second) {
      report.Add(kSeverityError, propPath, base::Sprintf("duplicate property key %q", key));
    }
    // Empty labels are kept out of the claims, or two unlabelled properties would also be reported
    // as colliding. When set_label is empty too, the fallback makes the set label check below
    // report the same row again.
    if (std::string label = itempropsDefLabel(prop); !label.empty()) {
      claimLabel(defLabels, label, key, "itempropdef", propPath, report);
    } else {
      report.Add(kSeverityError, propPath, base::Sprintf("%s is missing label", key));
    }
    if (std::string label = itempropsSetLabel(prop); !label.empty()) {
      claimLabel(setLabels, label, key, "itemprops set", propPath, report);
    } else {
      report.Add(kSeverityError, propPath, base::Sprintf("%s is missing itemprops set label", key));
    }
    // Uses the same function as collection, so a group name passes here exactly when
    // addPropertyRows accepts it.
    if (auto groups = canonicalAvailability(prop); !groups) {
      report.Add(kSeverityError, propPath, base::Sprintf("%s: %s", key, groups.error().text()));
    }
    if (registryRef ref = refField(findMember(prop, "subtype")); ref.Present && !subtypeResrefs.contains(ref.Text)) {
      report.Add(kSeverityError, propPath, base::Sprintf("%s: unknown subtype ref %s", key, ref.Text));
    }
    // A cost that is not an object is ignored, as it is in addPropertyRows.
    if (const Value* cost = findMember(prop, "cost"); cost != nullptr && cost->isObject()) {
      if (registryRef ref = refField(cost); ref.Present && !costKeys.contains(ref.Text)) {
        report.Add(kSeverityError, propPath, base::Sprintf("%s: unknown cost ref %s", key, ref.Text));
      }
    }
    if (registryRef ref = refField(findMember(prop, "param")); ref.Present && !paramKeys.contains(ref.Text)) {
      report.Add(kSeverityError, propPath, base::Sprintf("%s: unknown param ref %s", key, ref.Text));
    }
  }
}

}  // namespace kilncraft::topdata
