// Wiki data providers: loading the data file and the rows of each source.
#include "topdata/wiki/internal/data_providers.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/wiki/internal/class_rows.hpp"
#include "topdata/wiki/internal/context.hpp"
#include "topdata/wiki/internal/template_expr.hpp"
#include "topdata/wiki/internal/template_page.hpp"
#include "yamlio/record.hpp"

namespace kilncraft::topdata {

namespace {

// The sources that take no class feat projections and no attacks mode.
bool isPlainRowSource(std::string_view source) {
  return source == "class_summary" || source == "class_feats" || source == "class_skills" ||
         source == "class_spellbook" || source == "race_feats" || source == "race_name_forms";
}

// The checks of one provider; messages begin "wiki data providers PATH: provider NAME ".
base::Status validateProvider(const std::string& path, const std::string& name,
                              const wikiDataProviderDefinition& def) {
  const auto fail = [&](std::string_view what) {
    return base::Fail(base::Sprintf("wiki data providers %s: provider %s %s", path, name, what));
  };
  if (base::IsBlank(name)) return base::Fail(base::Sprintf("wiki data providers %s: provider name must not be empty", path));
  const std::string_view source = base::TrimSpace(def.Source);
  if (source.empty()) return fail("missing source");
  if (source == "facts") {
    if (def.Facts.Rows.empty()) return fail("facts source requires rows");
    for (size_t i = 0; i < def.Facts.Rows.size(); ++i) {
      const wikiDataProviderFactRow& row = def.Facts.Rows[i];
      if (base::IsBlank(row.Label)) return fail(base::Sprintf("facts row %d missing label", i + 1));
      if (base::IsBlank(row.ValueText)) return fail(base::Sprintf("facts row %d missing value", i + 1));
    }
    return {};
  }
  if (source == "columns" || isPlainRowSource(source)) {
    if (!def.ClassFeats.Fields.empty()) return fail("class feat projections require source class_progression");
    if (!base::IsBlank(def.Attacks.Mode)) return fail("attacks config requires source class_progression");
    if (source != "columns") return {};
    const std::string_view inner = base::TrimSpace(def.Provider);
    if (inner.empty()) return fail("columns provider missing provider");
    if (inner == name) return fail("columns provider must not reference itself");
    if (def.Columns < 1) return fail("columns must be a positive integer");
    if (def.ItemsPerColumn < 1) return fail("items_per_column must be a positive integer");
    // Padding allocates every forced column: a typo must not ask for millions.
    if (def.ForceColumns && def.Columns > kWikiMaxForcedColumns) {
      return fail(base::Sprintf("columns must not exceed %d", kWikiMaxForcedColumns));
    }
    return {};
  }
  if (source == "class_progression") {
    if (auto st = validateWikiClassFeatProjections(base::Sprintf("wiki data providers %s: provider %s", path, name),
                                                   def.ClassFeats);
        !st) {
      return st;
    }
    return validateWikiDataProviderAttacks(path, name, def.Attacks);
  }
  return fail(base::Sprintf("has unknown source %q", def.Source));
}

bool isColumnsProvider(const wikiDataProviderDefinition& def) { return base::TrimSpace(def.Source) == "columns"; }

// Every columns provider names a provider of the file, and no chain of
// columns providers comes back to a provider already on it.
base::Status validateColumnReferences(const std::string& path, const wikiDataProviderMap& providers) {
  for (const auto& [name, def] : providers) {
    if (!isColumnsProvider(def)) continue;
    if (!providers.contains(base::TrimSpace(def.Provider))) {
      return base::Fail(base::Sprintf("wiki data providers %s: provider %s columns provider references missing provider %q",
                                      path, name, def.Provider));
    }
  }
  for (const auto& [name, def] : providers) {
    if (!isColumnsProvider(def)) continue;
    std::set<std::string_view> chain{name};
    for (const wikiDataProviderDefinition* at = &def; isColumnsProvider(*at);) {
      auto next = providers.find(base::TrimSpace(at->Provider));
      if (!chain.insert(next->first).second) {
        return base::Fail(
            base::Sprintf("wiki data providers %s: provider %s columns providers form a cycle", path, name));
      }
      at = &next->second;
    }
  }
  return {};
}

Value::Object textRow(std::initializer_list<std::pair<const char*, std::string>> fields) {
  Value::Object row;
  for (const auto& [k, v] : fields) row.emplace(k, Value(v));
  return row;
}

}  // namespace

// ---------------------------------------------------------------- loading

base::Result<wikiDataProviderMap> loadWikiDataProviders(const std::string& path) {
  auto data = base::ReadFile(path);
  if (!data) {
    if (base::IsNotExist(data.error())) return wikiDataProviderMap{};
    return base::Fail(base::Errorf("read wiki data providers %s: %w", path, data.error()));
  }
  auto providers = parseWikiDataProviders(*data, path);
  if (!providers) return providers;
  for (auto& [name, def] : *providers) def = normalizedWikiDataProvider(std::move(def));
  return providers;
}

wikiDataProviderDefinition normalizedWikiDataProvider(wikiDataProviderDefinition def) {
  def.Source = std::string(base::TrimSpace(def.Source));
  def.Provider = std::string(base::TrimSpace(def.Provider));
  for (auto& fact : def.Facts.Rows) fact.Key = std::string(base::TrimSpace(fact.Key));
  def.Attacks = normalizedWikiAttacks(std::move(def.Attacks));
  return def;
}

base::Result<wikiDataProviderMap> parseWikiDataProviders(std::string_view data, const std::string& path) {
  wikiDataProvidersDocument doc;
  if (auto st = yamlio::DecodeDocumentIfAny(data, doc, yamlio::Mode::Lenient); !st) {
    return base::Fail(base::Errorf("parse wiki data providers %s: %w", path, st.error()));
  }
  // std::map walks the names in ascending byte order.
  for (const auto& [name, def] : doc.Providers) {
    if (auto st = validateProvider(path, name, def); !st) return base::Fail(st.error());
  }
  wikiDataProviderMap out;
  for (auto& [name, def] : doc.Providers) out.emplace(name, std::move(def));
  if (auto st = validateColumnReferences(path, out); !st) return base::Fail(st.error());
  return out;
}

// ---------------------------------------------------------------- rows

base::Result<std::vector<Value::Object>> wikiDataProviderRows(const wikiContext& ctx, std::string_view name,
                                                              const wikiTemplatePage& page) {
  auto it = ctx.wikiDataProviders.find(name);
  if (it == ctx.wikiDataProviders.end()) {
    return base::Fail(base::Errorf("missing wiki data provider %q in %s", name, ctx.wikiDataPath));
  }
  const wikiDataProviderDefinition& def = it->second;
  const std::string_view source = def.Source;
  const bool classPage = page.Category == "classes" && page.Row != nullptr;
  const bool racePage = page.Category == "racialtypes" && page.Row != nullptr;
  using Rows = std::vector<Value::Object>;
  if (source == "facts") return wikiFactRows(ctx, it->first, def.Facts.Rows, page);
  if (source == "columns") {
    auto inner = wikiDataProviderRows(ctx, def.Provider, page);
    if (!inner) return inner;
    return wikiColumnProviderRows(std::move(*inner), def.Columns, def.ItemsPerColumn, def.ForceColumns);
  }
  if (source == "race_feats") return racePage ? raceFeatRows(ctx, *page.Row) : Rows{};
  if (source == "race_name_forms") return racePage ? raceNameFormRows(ctx, *page.Row) : Rows{};
  if (source == "class_feats") return classPage ? classFeatRows(ctx, *page.Row) : Rows{};
  if (source == "class_skills") return classPage ? classSkillRows(ctx, *page.Row) : Rows{};
  if (source == "class_summary") return classPage ? classSummaryRows(*page.Row) : Rows{};
  if (source == "class_spellbook") return classPage ? classSpellbookRows(ctx, page.Key, *page.Row) : Rows{};
  if (source == "class_progression") {
    if (!classPage) return Rows{};
    return classProgressionRows(ctx, def.Levels, def.ClassFeats.Fields, page.Key, *page.Row, def.Attacks);
  }
  return base::Fail(base::Errorf("unknown wiki data provider source %q", def.Source));
}

base::Result<std::vector<Value::Object>> wikiFactRows(const wikiContext& ctx, std::string_view name,
                                                      const std::vector<wikiDataProviderFactRow>& rows,
                                                      const wikiTemplatePage& page) {
  wikiTableContext exprContext = wikiTableContextForPage(page);
  exprContext.TableName = std::string(name);
  exprContext.TablesPath = ctx.wikiDataPath;
  std::vector<Value::Object> out;
  for (size_t i = 0; i < rows.size(); ++i) {
    const wikiDataProviderFactRow& fact = rows[i];
    const size_t n = i + 1;
    if (!base::IsBlank(fact.When)) {
      auto cond = evalWikiDataProviderTemplate(ctx, fact.When, page.Row, exprContext);
      if (!cond) {
        return base::Fail(
            base::Errorf("facts provider %s row %d condition %q: %w", name, n, fact.When, cond.error()));
      }
      if (!truthyWikiTableValue(*cond)) continue;
    }
    auto value = evalWikiDataProviderTemplate(ctx, fact.ValueText, page.Row, exprContext);
    if (!value) {
      return base::Fail(base::Errorf("facts provider %s row %d value %q: %w", name, n, fact.ValueText, value.error()));
    }
    std::string text = stringifyWikiTableValue(*value);
    const std::string_view trimmed = base::TrimSpace(text);
    if (trimmed.empty() || trimmed == "****") continue;
    std::string key = fact.Key.empty() ? wikiFactKeyFromLabel(fact.Label) : fact.Key;
    out.push_back(textRow({{"Key", std::move(key)}, {"Label", fact.Label}, {"Value", std::move(text)}}));
  }
  return out;
}

base::Result<wikiExprValue> evalWikiDataProviderTemplate(const wikiContext& ctx, std::string_view tmpl,
                                                         const Value::Object* row,
                                                         const wikiTableContext& exprContext) {
  return evalWikiTableTemplate(&ctx, tmpl, row, exprContext, /*lenient=*/true);
}

std::string wikiFactKeyFromLabel(std::string_view label) {
  std::string out;
  for (const char c : base::ToLower(base::TrimSpace(label))) {
    if (c == ' ' || c == '-' || c == '_') {
      if (out.empty() || out.back() != '_') out.push_back('_');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
    }
  }
  const size_t first = out.find_first_not_of('_');
  if (first == std::string::npos) return "";
  return out.substr(first, out.find_last_not_of('_') - first + 1);
}

std::vector<Value::Object> wikiColumnProviderRows(std::vector<Value::Object> rows, int64_t columns,
                                                  int64_t perColumn, bool force) {
  std::vector<Value::Object> out;
  if (columns < 1 || perColumn < 1) return out;
  const auto total = static_cast<int64_t>(rows.size());
  int64_t count = total / perColumn + (total % perColumn != 0 ? 1 : 0);
  if (force && count < columns) count = columns;
  out.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    Value::List items;
    const int64_t from = std::min(i * perColumn, total);
    const int64_t to = std::min(from + perColumn, total);
    items.reserve(static_cast<size_t>(to - from));
    // The rows belong to this call: they move into their column.
    for (int64_t r = from; r < to; ++r) items.emplace_back(std::move(rows[static_cast<size_t>(r)]));
    Value::Object column;
    column.emplace("Index", Value(i + 1));
    column.emplace("Count", Value(to - from));
    column.emplace("Items", Value(std::move(items)));
    out.push_back(std::move(column));
  }
  return out;
}

std::vector<Value::Object> classSkillRows(const wikiContext& ctx, const Value::Object& row) {
  std::vector<Value::Object> out;
  const wikiTable* table = wikiContext::tableForValue(lookupField(row, "SkillsTable"), ctx.classSkillTables);
  if (table == nullptr) return out;
  for (const Value::Object& trow : table->Rows) {
    if (stringValue(trow, "ClassSkill") != "1") continue;
    const Value* index = lookupField(trow, "SkillIndex");
    std::string key = index != nullptr ? resolveReferenceKey(*index, &ctx.skillIDToKey) : "";
    if (key.empty() || !ctx.canReferenceWikiKey(key)) continue;
    Value::Object item = trow;
    const auto skill = ctx.skillRows.find(key);
    const Value::Object* skillRow = skill == ctx.skillRows.end() ? nullptr : skill->second;
    item["SkillName"] = Value(skillRow != nullptr ? ctx.resolveRowName("skills", skillRow) : std::string());
    if (skillRow != nullptr) {
      const Value* ability = lookupField(*skillRow, "KeyAbility");
      item["SkillAbility"] = ability != nullptr ? *ability : Value();
    }
    item["SkillKey"] = Value(std::move(key));
    out.push_back(std::move(item));
  }
  return out;
}

std::vector<Value::Object> raceFeatRows(const wikiContext& ctx, const Value::Object& row) {
  std::vector<const Value*> refs;
  const Value* feats = lookupField(row, "FeatsTable");
  if (feats != nullptr && feats->isList()) {
    for (const Value& v : feats->list()) refs.push_back(&v);
  } else if (const wikiTable* table = wikiContext::tableForValue(feats, ctx.raceFeatTables)) {
    for (const Value::Object& trow : table->Rows) refs.push_back(lookupField(trow, "FeatIndex"));
  }
  std::vector<Value::Object> out;
  for (const Value* ref : refs) {
    if (ref == nullptr) continue;
    std::string key = resolveReferenceKey(*ref, &ctx.featIDToKey);
    if (key.empty() || !ctx.canReferenceWikiKey(key)) continue;
    std::string name = ctx.resolveFeatName(key);
    out.push_back(textRow({{"FeatKey", std::move(key)}, {"FeatName", std::move(name)}}));
  }
  return out;
}

std::vector<Value::Object> raceNameFormRows(const wikiContext& ctx, const Value::Object& row) {
  static constexpr std::pair<const char*, const char*> kForms[] = {
      {"Plural", "NamePlural"}, {"Converted Name", "ConverName"}, {"Lower Name", "ConverNameLower"}};
  std::vector<Value::Object> out;
  for (const auto& [label, field] : kForms) {
    std::string text = ctx.resolveTextValue(lookupField(row, field));
    if (text.empty()) continue;
    out.push_back(textRow({{"Label", label}, {"Value", std::move(text)}}));
  }
  return out;
}

}  // namespace kilncraft::topdata
