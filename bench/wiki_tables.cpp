// Configured class progression tables, rendered for every class page of a
// hand-built data context:
//
//   200 classes, each with a 40-level "class_progression" table of 20
//   columns (five with a `when`, three in a group), two feat projections
//   over its own 400-row class feat table, a saving throw table and a spell
//   gain table of ten spell levels.
//
// It times, in one run, each the best of five: rendering all 200 tables;
// the same with every column value and condition a literal (no expression
// evaluated) to show the share the expressions take; and the tables at
// twice the size (80 levels, 800 feat rows), which must take at most 2.3
// times as long.
//
//   ninja bench_wiki_tables && ./bench/bench_wiki_tables
#include <cstdio>
#include <memory>
#include <string>

#include "topdata/core/value.hpp"
#include "topdata/wiki/internal/context.hpp"
#include "topdata/wiki/internal/tables.hpp"
#include "topdata/wiki/internal/template_expr.hpp"
#include "bench_files.hpp"
#include "goal.hpp"

namespace {

using namespace kilncraft;
using namespace kilncraft::topdata;

constexpr int kClasses = 200;
constexpr int kFeats = 400;

std::string num(int i) { return std::to_string(i); }

std::shared_ptr<wikiTable> table(const std::string& name) {
  auto t = std::make_shared<wikiTable>();
  t->Output = name + ".2da";
  t->OutputStem = name;
  return t;
}

// The context of `levels` levels and `featRows` feat rows per class.
struct Fixture {
  wikiContext ctx;
  std::vector<std::string> keys;

  Fixture(int levels, int featRows, bool literal) {
    std::vector<Value::Object> feats;
    for (int i = 0; i < kFeats; ++i) {
      feats.push_back({{"id", i}, {"key", "feat:f" + num(i)}, {"FEAT", "Feat number " + num(i)},
                       {"DESCRIPTION", "About feat " + num(i)}});
    }
    std::vector<Value::Object> classes;
    for (int c = 0; c < kClasses; ++c) {
      const std::string n = num(c);
      classes.push_back({{"id", c},
                         {"key", "classes:c" + n},
                         {"Label", "Class" + n},
                         {"Name", "Class " + n},
                         {"PlayerClass", 1.0},
                         {"SpellCaster", c % 2 ? "1" : "0"},
                         {"AttackBonusTable", c % 3 == 0 ? "CLS_ATK_1" : c % 3 == 1 ? "CLS_ATK_2" : "CLS_ATK_3"},
                         {"HitDie", 4.0 + 2 * (c % 4)},
                         {"ArcSpellLvlMod", c % 2 ? 0.0 : 2.0},
                         {"SavingThrowTable", "cls_savthr_" + n},
                         {"FeatsTable", Value(Value::Object{{"table", "cls_feat_" + n + ".2da"}})},
                         {"SpellGainTable", "cls_spgn_" + n}});
      auto save = table("cls_savthr_" + n);
      auto gain = table("cls_spgn_" + n);
      for (int l = 1; l <= levels; ++l) {
        save->Rows.push_back({{"Level", double(l)}, {"FortSave", 2.0 + l / 2}, {"RefSave", double(l / 3)},
                              {"WillSave", double(l / 3)}});
        Value::Object g{{"Level", double(l)}};
        for (int k = 0; k < 10; ++k) g["SpellLevel" + num(k)] = k <= l / 2 ? Value(double(1 + (l + k) % 4)) : Value("****");
        gain->Rows.push_back(std::move(g));
      }
      auto featTable = table("cls_feat_" + n);
      for (int f = 0; f < featRows; ++f) {
        featTable->Rows.push_back({{"FeatIndex", double((f * 7 + c) % kFeats)},
                                   {"GrantedOnLevel", double(f % (levels + 5)) - 4},
                                   {"List", double(f % 4)}});
      }
      ctx.classSaveTables[save->OutputStem] = save;
      ctx.classSpellGainTables[gain->OutputStem] = gain;
      ctx.classFeatTables[featTable->OutputStem] = featTable;
      keys.push_back("classes:c" + n);
    }
    ctx.rowStorage.push_back(std::move(feats));
    for (const auto& row : ctx.rowStorage.back()) {
      const std::string& key = row.at("key").str();
      ctx.featRows[key] = &row;
      ctx.rowsByKey[key] = &row;
      ctx.featIDToKey[row.at("id").integer()] = key;
    }
    ctx.rowStorage.push_back(std::move(classes));
    for (const auto& row : ctx.rowStorage.back()) {
      const std::string& key = row.at("key").str();
      ctx.classRows[key] = &row;
      ctx.rowsByKey[key] = &row;
    }
    ctx.wikiTablesPath = "bench/tables.yaml";
    auto defs = parseWikiTableDefinitions(tablesYAML(levels, literal), ctx.wikiTablesPath);
    if (!defs) {
      std::fprintf(stderr, "%s\n", defs.error().text().c_str());
      std::exit(1);
    }
    for (auto& [name, def] : *defs) {
      ctx.wikiTableDefinitions.emplace(name, normalizedWikiTableDefinition(std::move(def)));
    }
  }

  static std::string tablesYAML(int levels, bool literal) {
    const auto e = [&](const std::string& expr) { return literal ? std::string("\"x\"") : "\"{{ " + expr + " }}\""; };
    std::string y = "tables:\n  progression:\n    source: class_progression\n    class: wiki-table\n";
    y += "    when: " + e("PlayerClass == 1") + "\n";
    y += "    rows: {levels: \"1-" + num(levels) + "\"}\n";
    y += "    class_feats:\n      fields:\n";
    y += "        Granted: {when: " + e("GrantedOnLevel > 0 && List == 0") + "}\n";
    y += "        Selectable: {when: " + e("List == 1 || List == 2") + "}\n";
    y += "    columns:\n";
    const auto col = [&](const std::string& key, const std::string& expr, const std::string& when = "") {
      y += "      - {key: " + key + ", value: " + e(expr);
      if (!when.empty()) y += ", when: " + (literal ? std::string("\"\"") : e(when));
      y += "}\n";
    };
    col("Level", "Level");
    col("BAB", "BAB");
    col("Attacks", "AttackSequence");
    col("Count", "AttackCount");
    y += "      - key: Saves\n        children:\n";
    y += "          - {key: Fort, value: " + e("FortSave") + "}\n";
    y += "          - {key: Ref, value: " + e("RefSave") + "}\n";
    y += "          - {key: Will, value: " + e("WillSave") + "}\n";
    col("Granted", "Granted");
    col("Selectable", "Selectable");
    col("HPMin", "HPMin");
    col("HPMax", "HPMax");
    col("Notes", "Notes");
    col("Advance", "SpellcastingAdvancementNote");
    for (int k = 0; k < 7; ++k) {
      col("S" + num(k), "SpellsPerDay" + num(k), k < 5 ? "HasSpellsPerDay" : "");
    }
    return y;
  }

  // Renders every class's table; the bytes written.
  size_t renderAll() const {
    size_t bytes = 0;
    for (const auto& key : keys) {
      wikiTableContext page;
      page.PageID = key;
      page.Category = "classes";
      page.Key = key;
      page.Row = ctx.classRows.at(key);
      auto html = renderConfiguredWikiTable(ctx, "bench", "progression", page);
      if (!html) {
        std::fprintf(stderr, "%s\n", html.error().text().c_str());
        std::exit(1);
      }
      bytes += html->size();
    }
    return bytes;
  }
};

// The best of five renders of every table, after one to warm the caches.
double timeRender(const Fixture& f, size_t& bytes) {
  f.renderAll();
  return 1000 * bench::bestOf(5, [&] { bytes = f.renderAll(); });
}

}  // namespace

int main() {
  const Fixture full(40, kFeats, false);
  const Fixture literal(40, kFeats, true);
  const Fixture doubled(80, 2 * kFeats, false);
  size_t bytes = 0, literalBytes = 0, doubledBytes = 0;
  const double t = timeRender(full, bytes);
  const double tl = timeRender(literal, literalBytes);
  const double td = timeRender(doubled, doubledBytes);
  std::printf("render 200 tables (40 levels, 20 columns, 400 feat rows): %8.1f ms  %.2f ms/page  %zu bytes\n", t,
              t / kClasses, bytes);
  std::printf("the same with literal values and conditions:                %8.1f ms  (expressions: %.0f%%)\n", tl,
              100.0 * (t - tl) / t);
  std::printf("render 200 tables (80 levels, 800 feat rows):               %8.1f ms  %.2fx\n", td, td / t);
  kilncraft::bench::goalLine("wiki class tables at twice the size", td, "ms", t, "at size", "<= 2.3 x");
  return 0;
}
