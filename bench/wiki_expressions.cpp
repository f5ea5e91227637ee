// The wiki expression language over generated class-table rows, in one run:
//   ninja bench_wiki_expressions && ./bench/bench_wiki_expressions
// Five templates typical of class tables, each evaluated once per row over
// 10,000 and then 20,000 rows (evalWikiTableTemplate: tokenizing, parsing
// and evaluating anew every time, as the wiki build does). Figures: the
// best of five runs per template, evaluations per second on this one
// thread, and the 20,000/10,000 time ratio. Goals: at least 200,000
// evaluations per second, the ratio at most 2.3. Beside them, the floor of
// reading the same field of every row (lookupField and its text).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "bench_files.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/wiki/internal/context.hpp"
#include "topdata/wiki/internal/template_expr.hpp"
#include "goal.hpp"

namespace {

namespace topdata = kilncraft::topdata;
using topdata::Value;

constexpr const char* kTemplates[] = {
    "{{ HitDie }}",
    "{{ if(present(SpellsPerDay1), SpellsPerDay1, \"-\") }}",
    "{{ BAB + \"/\" + ordinal(Level) }}",
    "{{ Level >= 3 && eq(List, \"1\") }}",
    "{{ class_saves() }}",
};

std::vector<Value::Object> makeRows(int n) {
  std::vector<Value::Object> rows;
  rows.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    Value::Object row;
    const int level = i % 40 + 1;
    row["Level"] = Value(static_cast<double>(level));
    row["BAB"] = Value(static_cast<double>(level * 3 / 4));
    row["HitDie"] = Value(static_cast<double>(4 + 2 * (i % 4)));
    row["List"] = Value(i % 3 == 0 ? "1" : "0");
    row["FeatIndex"] = Value(static_cast<double>(i));
    row["GrantedOnLevel"] = Value(static_cast<double>(level));
    if (i % 2 == 0) row["SpellsPerDay1"] = Value(static_cast<double>(i % 5));
    row["Label"] = Value("Row " + std::to_string(i));
    rows.push_back(std::move(row));
  }
  return rows;
}

// The best of five passes of `pass` over the rows.
template <class F>
double best(const F& pass) {
  return kilncraft::bench::bestOf(5, pass);
}

}  // namespace

int main() {
  topdata::wikiContext ctx;
  auto saves = std::make_shared<topdata::wikiTable>();
  saves->OutputStem = "cls_savthr_fight";
  for (int level = 1; level <= 40; ++level) {
    saves->Rows.push_back(Value::Object{{"Level", Value(static_cast<double>(level))},
                                        {"FortSave", Value(static_cast<double>(2 + level / 2))},
                                        {"RefSave", Value(static_cast<double>(level / 3))},
                                        {"WillSave", Value(static_cast<double>(level / 3))}});
  }
  ctx.classSaveTables["cls_savthr_fight"] = saves;
  const Value::Object page{{"Name", Value("Fighter")},
                           {"SavingThrowTable", Value("cls_savthr_fight")},
                           {"AttackBonusTable", Value("CLS_ATK_1")}};
  topdata::wikiTableContext tableCtx;
  tableCtx.PageID = "classes:fighter";
  tableCtx.Category = "classes";
  tableCtx.Key = "classes:fighter";
  tableCtx.Title = "Fighter";
  tableCtx.Row = &page;
  tableCtx.TableName = "progression";

  size_t sink = 0;
  double total[2] = {0, 0};
  const int sizes[2] = {10000, 20000};
  std::printf("%-58s %10s %10s %12s %6s\n", "template", "10k (ms)", "20k (ms)", "evals/s", "ratio");
  std::vector<std::vector<Value::Object>> rowSets{makeRows(sizes[0]), makeRows(sizes[1])};
  for (const char* tmpl : kTemplates) {
    double t[2];
    for (int s = 0; s < 2; ++s) {
      const auto& rows = rowSets[static_cast<size_t>(s)];
      t[s] = best([&] {
        for (const Value::Object& row : rows) {
          auto v = topdata::evalWikiTableTemplate(&ctx, tmpl, &row, tableCtx);
          if (!v) {
            std::fprintf(stderr, "%s: %s\n", tmpl, v.error().text().c_str());
            std::exit(1);
          }
          sink += topdata::stringifyWikiTableValue(*v).size();
        }
      });
      total[s] += t[s];
    }
    std::printf("%-58s %10.2f %10.2f %12.0f %6.2f\n", tmpl, t[0] * 1e3, t[1] * 1e3, sizes[1] / t[1], t[1] / t[0]);
  }
  const double all10 = 5.0 * sizes[0] / total[0];
  const double all20 = 5.0 * sizes[1] / total[1];
  std::printf("%-58s %10.2f %10.2f %12.0f %6.2f\n", "all five", total[0] * 1e3, total[1] * 1e3, all20,
              total[1] / total[0]);
  std::printf("evaluations per second: %.0f (10k rows), %.0f (20k rows); goal >= 200000, ratio <= 2.3\n", all10,
              all20);
  kilncraft::bench::goalLine("wiki expression evaluations, 20k rows", all20, "/s", ">= 200000 /s");
  kilncraft::bench::goalLine("wiki expressions, 20k rows over 10k", total[1], "s", total[0], "at 10k", "<= 2.3 x");

  // Floor: read the field of every row and take its text.
  const double floor = best([&] {
    for (const Value::Object& row : rowSets[1]) {
      const Value* v = topdata::lookupField(row, "HitDie");
      sink += topdata::stringifyWikiTableValue(*v).size();
    }
  });
  std::printf("floor: lookupField + text over 20k rows: %.2f ms (%.0f per second)\n", floor * 1e3, sizes[1] / floor);
  return sink == 0 ? 1 : 0;
}
