// Configured tables as HTML: source rows, the row filter, shown columns,
// one or two header rows and the body cells, in a fixed indented layout.
#include "base/format.hpp"
#include "base/html.hpp"
#include "base/text.hpp"
#include "topdata/wiki/internal/class_rows.hpp"
#include "topdata/wiki/internal/context.hpp"
#include "topdata/wiki/internal/tables.hpp"
#include "topdata/wiki/internal/template_expr.hpp"
#include "topdata/wiki/internal/template_page.hpp"

namespace kilncraft::topdata {

namespace {

// Builds the HTML of one configured table for one page. renderConfiguredWikiTable finds the
// definition in the context, tests its condition, gathers the source rows and filters them; only
// then are columns chosen, from an aggregate of the rows that are left. The header builder returns
// its cells together with pointers to the leaf columns, and the body walks those same pointers,
// which keeps both parts aligned. An empty string means there is nothing to show, while a failed
// result carries an error for the page.
std::string attr(std::string_view name, std::string_view text) {
  const std::string_view t = base::TrimSpace(text);
  if (t.empty()) return "";
  std::string out;
  out.reserve(name.size() + t.size() + 5);
  out += ' ';
  out += name;
  out += "=\"";
  out += base::EscapeString(t);
  out += '"';
  return out;
}

// The result is already escaped, so appendHeaderCell writes it as it is. The key stands in when
// the label is blank.
std::string headerLabel(const wikiTableColumn& c) {
  return base::EscapeString(base::IsBlank(c.Label) ? std::string_view(c.Key) : std::string_view(c.Label));
}

// '<th scope="SCOPE"EXTRA class style>LABEL</th>'.
void appendHeaderCell(std::string& out, std::string_view scope, std::string_view extra, const wikiTableColumn& c) {
  out += "<th scope=\"";
  out += scope;
  out += '"';
  // Written raw: a caller must pass text that starts with a space and needs no escaping, such as '
  // rowspan="2"'.
  out += extra;
  out += attrClass(c.HeaderClass);
  out += attrStyle(c.HeaderStyle);
  out += '>';
  out += headerLabel(c);
  out += "</th>";
}

const Value::Object& pageRowOf(const wikiTableContext& page) {
  // A static object, because the function returns a reference that has to outlive the call.
  static const Value::Object kEmpty;
  return page.Row ? *page.Row : kEmpty;
}

}  // namespace

// Gives ' class="x"' with its leading space, or nothing for blank text, so callers can append it
// right after a tag name.
std::string attrClass(std::string_view text) { return attr("class", text); }
std::string attrStyle(std::string_view text) { return attr("style", text); }

// A value that is not blank comes back untrimmed.
std::string defaultStringValue(std::string_view value, std::string_view fallback) {
  return std::string(base::IsBlank(value) ? fallback : value);
}

base::Result<std::vector<Value::Object>> wikiTableSourceRows(const wikiContext& ctx, const wikiTableDefinition& def,
                                                             const wikiTableContext& page) {
  const std::string_view source = base::TrimSpace(def.Source);
  const bool known = source == "class_progression" || source == "class_feats" || source == "class_summary" ||
                     source == "spell_progression";
  // Tested before the page category, so a misspelled source is an error even on pages that would
  // get no rows.
  if (!known) return base::Fail(base::Sprintf("unknown source %q", def.Source));
  if (page.Category != "classes" || source == "spell_progression") return std::vector<Value::Object>{};
  const Value::Object& row = pageRowOf(page);
  if (source == "class_progression") {
    return classProgressionRows(ctx, def.Rows.Levels, def.ClassFeats.Fields, page.Key, row, def.Attacks);
  }
  if (source == "class_feats") return classFeatRows(ctx, row);
  return classSummaryRows(row);
}

// Keeps the first truthy value of each name. If A is falsy in row 1 and 5 in row 2, the aggregate
// has A = 5; a name that is falsy in every row is left out. A column condition can thus ask
// whether some row has a value.
Value::Object aggregateWikiTableVisibilityRow(const std::vector<Value::Object>& rows) {
  Value::Object out;
  for (const auto& row : rows) {
    for (const auto& [name, value] : row) {
      if (out.contains(name) || !truthyWikiTableValue(value)) continue;
      out.emplace(name, value);
    }
  }
  return out;
}

std::vector<wikiTableColumn> visibleWikiTableColumns(const std::vector<wikiTableColumn>& columns,
                                                     const Value::Object& aggregate, const wikiContext& ctx,
                                                     const wikiTableContext& tableCtx) {
  std::vector<wikiTableColumn> out;
  for (const auto& column : columns) {
    if (!base::IsBlank(column.When)) {
      auto v = evalWikiTableTemplate(&ctx, column.When, &aggregate, tableCtx);
      // A condition that fails to evaluate hides the column instead of failing the table.
      if (!v || !truthyWikiTableValue(*v)) continue;
    }
    if (column.Children.empty()) {
      out.push_back(column);
      continue;
    }
    std::vector<wikiTableColumn> children = visibleWikiTableColumns(column.Children, aggregate, ctx, tableCtx);
    // A group without visible children must go: with an empty child list, later steps would take
    // it for a leaf column.
    if (children.empty()) continue;
    // Works on a copy, so the shared definition keeps its full child list for other pages.
    wikiTableColumn shown = column;
    shown.Children = std::move(children);
    out.push_back(std::move(shown));
  }
  return out;
}

// Collects depth first, left to right. The pointers refer into the given vector, which must stay
// alive and unchanged while they are used.
void leafWikiTableColumns(const std::vector<wikiTableColumn>& columns, std::vector<const wikiTableColumn*>& out) {
  for (const auto& c : columns) {
    if (c.Children.empty()) {
      out.push_back(&c);
    } else {
      leafWikiTableColumns(c.Children, out);
    }
  }
}

wikiTableHeaders buildWikiTableHeaders(const std::vector<wikiTableColumn>& columns) {
  bool grouped = false;
  for (const auto& c : columns) grouped = grouped || !c.Children.empty();
  wikiTableHeaders h;
  // One group is enough to need a second row. For columns A and G(B, C), row 0 holds A with
  // rowspan 2 and G with colspan 2, row 1 holds B and C, and the leaves are A, B, C.
  h.Rows.resize(grouped ? 2 : 1);
  for (const auto& c : columns) {
    std::string cell;
    if (c.Children.empty()) {
      appendHeaderCell(cell, "col", grouped ? " rowspan=\"2\"" : "", c);
      h.Leaves.push_back(&c);
    } else {
      std::vector<const wikiTableColumn*> leaves;
      leafWikiTableColumns(c.Children, leaves);
      appendHeaderCell(cell, "colgroup", base::Sprintf(" colspan=\"%d\"", leaves.size()), c);
      for (const auto& child : c.Children) {
        std::string sub;
        appendHeaderCell(sub, "col", "", child);
        h.Rows[1].push_back(std::move(sub));
      }
      h.Leaves.insert(h.Leaves.end(), leaves.begin(), leaves.end());
    }
    h.Rows[0].push_back(std::move(cell));
  }
  return h;
}

base::Result<std::string> renderWikiTableCell(const wikiContext& ctx, const Value::Object& row,
                                              const wikiTableColumn& column, const wikiTableContext& tableCtx) {
  auto v = evalWikiTableTemplate(&ctx, column.ValueText, &row, tableCtx);
  if (!v) {
    return base::Fail(base::Errorf("render wiki table %s for %s column %s expression %q: %w", tableCtx.TableName,
                                   tableCtx.PageID, column.Key, column.ValueText, v.error()));
  }
  std::string text = stringifyWikiTableValue(*v);
  // HTML that an expression made is written as it is, like everywhere else.
  bool html = v->kind() == wikiExprValue::Kind::HTML;
  if (base::IsBlank(text)) {
    text = column.Empty;
    // The column's replacement text comes from the configuration, not from the expression, so it
    // loses the HTML exemption and is escaped unless the column allows markup.
    html = false;
  }
  std::string out = "<td";
  out += attrClass(column.Class);
  out += attrStyle(column.Style);
  out += '>';
  // The condition groups as (html || AllowWikiMarkup), so either one is enough to skip escaping.
  out += html || column.AllowWikiMarkup ? text : base::EscapeString(text);
  out += "</td>";
  return out;
}

base::Result<std::string> renderConfiguredWikiTable(const wikiContext& ctx, std::string_view templateName,
                                                    std::string_view tableName, const wikiTableContext& page) {
  auto found = ctx.wikiTableDefinitions.find(tableName);
  if (found == ctx.wikiTableDefinitions.end()) {
    return base::Fail(base::Sprintf("render wiki template %s for %s: missing table definition %q in %s", templateName,
                                    page.PageID, tableName, ctx.wikiTablesPath));
  }
  const wikiTableDefinition& def = found->second;
  // A copy that adds the table's name and path, for expressions and for the error text of the
  // cells.
  wikiTableContext tableCtx = page;
  tableCtx.TableName = std::string(tableName);
  tableCtx.TablesPath = ctx.wikiTablesPath;

  if (!base::IsBlank(def.When)) {
    // Evaluated against the page's row, before any source rows are built; a falsy result ends the
    // work here.
    auto v = evalWikiTableTemplate(&ctx, def.When, page.Row, tableCtx);
    if (!v) return base::Fail(v.error());
    if (!truthyWikiTableValue(*v)) return std::string();
  }
  auto source = wikiTableSourceRows(ctx, def, tableCtx);
  if (!source) {
    return base::Fail(base::Errorf("render wiki table %s for %s: %w", tableName, page.PageID, source.error()));
  }
  std::vector<Value::Object> rows;
  if (base::IsBlank(def.Rows.When)) {
    rows = std::move(*source);
  } else {
    for (auto& row : *source) {
      auto keep = evalWikiTableTemplate(&ctx, def.Rows.When, &row, tableCtx);
      if (!keep) {
        return base::Fail(base::Errorf("render wiki table %s for %s row condition %q: %w", tableName, page.PageID,
                                       def.Rows.When, keep.error()));
      }
      // The row is moved only after its condition has been evaluated, as the evaluation reads it.
      if (truthyWikiTableValue(*keep)) rows.push_back(std::move(row));
    }
  }
  // Without rows not even the header is written.
  if (rows.empty()) return std::string();

  // Must outlive headers, whose Leaves point into this vector.
  const std::vector<wikiTableColumn> shown =
      visibleWikiTableColumns(def.Columns, aggregateWikiTableVisibilityRow(rows), ctx, tableCtx);
  if (shown.empty()) return std::string();
  const wikiTableHeaders headers = buildWikiTableHeaders(shown);

  std::string out = "<table" + attrClass(def.Class) + ">";
  out += "\n  <thead>\n";
  for (const auto& cells : headers.Rows) {
    out += "    <tr>";
    for (const auto& cell : cells) out += cell;
    out += "</tr>\n";
  }
  out += "  </thead>\n  <tbody>\n";
  for (const auto& row : rows) {
    out += "    <tr>";
    for (const wikiTableColumn* column : headers.Leaves) {
      auto cell = renderWikiTableCell(ctx, row, *column, tableCtx);
      // The cell error already names table, page and column, so it is passed on without another
      // prefix.
      if (!cell) return base::Fail(cell.error());
      out += *cell;
    }
    out += "</tr>\n";
  }
  out += "  </tbody>\n</table>";
  return out;
}

base::Result<std::string> renderConfiguredWikiTable(const wikiContext& ctx, std::string_view templateName,
                                                    std::string_view tableName, const wikiTemplatePage& page) {
  return renderConfiguredWikiTable(ctx, templateName, tableName, wikiTableContextForPage(page));
}

}  // namespace kilncraft::topdata
