/*
 * Turns a template with {{...}} placeholders into a page's HTML. renderWikiPageTemplate picks a
 * category file, the default file or a built-in text, and renderWikiTemplateRange walks it: plain
 * text is copied, blocks are rendered by recursion, and other tokens go to expressions, manual
 * sections, formatters, tables or fields. The render state carries the page, the current row and
 * the dot value down the nesting, plus one set of section ids shared by all levels.
 * readWikiTemplateFiles can fill the context beforehand, and loading then uses those stored
 * results instead of reading the files again.
 */
#include "topdata/wiki/internal/template.hpp"

#include <array>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/html.hpp"
#include "base/paths.hpp"
#include "base/strconv.hpp"
#include "base/text.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/wiki/internal/data_providers.hpp"
#include "topdata/wiki/internal/formatters.hpp"
#include "topdata/wiki/internal/context.hpp"
#include "topdata/wiki/internal/template_links.hpp"

namespace kilncraft::topdata {

namespace {

constexpr std::string_view kOpen = "{{";
constexpr std::string_view kClose = "}}";
constexpr std::string_view kBuiltinPrefix = "builtin:";
constexpr std::string_view kDefaultTemplate = "default.html";
// In a field spec, everything after this marker is the fallback text.
constexpr std::string_view kDefaultMarker = "|default=";

// The built-in texts use the same placeholder syntax as template files and go through the same
// renderer.
constexpr std::string_view kBuiltinClasses =
    "<h1>{{title}}</h1>\n{{UserTopSection}}\n{{format:StatusCallout}}\n{{format:Description}}\n"
    "{{format:FactsTable}}\n{{format:SkillList}}\n{{format:FeatProgression}}\n{{format:UserBottomFallback}}";
constexpr std::string_view kBuiltinRaces =
    "<h1>{{title}}</h1>\n{{UserTopSection}}\n{{format:StatusCallout}}\n{{format:Description}}\n"
    "{{format:FactsTable}}\n{{format:RaceNameForms}}\n{{format:UserBottomFallback}}";
constexpr std::string_view kBuiltinDefault =
    "<h1>{{title}}</h1>\n{{UserTopSection}}\n{{format:StatusCallout}}\n{{format:Description}}\n"
    "{{format:FactsTable}}\n{{format:UserBottomFallback}}";

base::Error templateError(std::string_view path, std::string_view pageID, std::string_view what) {
  return base::Errorf("render wiki template %s for %s: %s", path, pageID, what);
}

base::Error unclosed(std::string_view path, std::string_view pageID) {
  return templateError(path, pageID, "unclosed placeholder");
}

// The placeholder starting at `open` ("{{"): its trimmed token and the
// position after its "}}", or nothing when no "}}" follows.
struct placeholder {
  // A view into the template text, so it is valid only as long as that text.
  std::string_view token;
  size_t next = 0;
};
std::optional<placeholder> readPlaceholder(std::string_view text, size_t open) {
  // The search starts behind the opening braces and stops at the first closing pair, so a token
  // cannot contain "}}" itself. "{{}}" gives an empty token.
  const size_t close = text.find(kClose, open + kOpen.size());
  if (close == std::string_view::npos) return std::nullopt;
  return placeholder{base::TrimSpace(text.substr(open + kOpen.size(), close - open - kOpen.size())),
                     close + kClose.size()};
}

// The block opener `token` is ("each", "if", "with") and its expression.
struct opener {
  std::string_view name;
  std::string_view expr;
};
std::optional<opener> blockOpener(std::string_view token) {
  for (std::string_view name : {std::string_view("each"), std::string_view("if"), std::string_view("with")}) {
    // The size test comes first so that the index of the space exists. For "#if x" the name takes
    // positions 1 and 2, the space is at 3, and the expression starts at 4. A bare "#if" is not an
    // opener.
    if (token.size() > name.size() + 1 && token[0] == '#' && token.substr(1, name.size()) == name &&
        token[name.size() + 1] == ' ') {
      return opener{name, base::TrimSpace(token.substr(name.size() + 2))};
    }
  }
  return std::nullopt;
}

Value textValue(std::string_view s) { return Value(std::string(s)); }

}  // namespace

// ---------------------------------------------------------------- choice

namespace {

// Serves two purposes: it decides which categories have a file name of their own, and which files
// are read in advance.
constexpr std::array<std::string_view, 6> kTemplateCategories{"feat",    "skills",    "spells",
                                                              "classes", "baseitems", "racialtypes"};

// A template file's text, "" when there is none.
base::Result<std::string> readTemplateFile(const std::string& path) {
  auto text = base::ReadFile(path);
  // A missing file becomes a successful empty text, the same as an empty file, and lets the caller
  // fall back. Other read errors stay errors.
  if (!text && base::IsNotExist(text.error())) return std::string();
  return text;
}

}  // namespace

std::string wikiTemplateName(std::string_view category) {
  for (std::string_view c : kTemplateCategories) {
    if (c == category) return std::string(category) + ".html";
  }
  // A category outside the list shares the default name, so its text never becomes part of a path.
  return std::string(kDefaultTemplate);
}

// Changes the context, whereas rendering takes it as const, so this belongs before the pages are
// rendered. Calling it again replaces what was stored.
void readWikiTemplateFiles(wikiContext& ctx) {
  ctx.templateTexts.clear();
  if (base::IsBlank(ctx.templateDir)) return;
  const auto keep = [&ctx](const std::string& name) {
    // The whole result is stored, a failure included, so a read error surfaces when a page asks
    // for that template.
    ctx.templateTexts.insert_or_assign(name, readTemplateFile(base::path::Join(ctx.templateDir, name)));
  };
  for (std::string_view c : kTemplateCategories) keep(wikiTemplateName(c));
  keep(std::string(kDefaultTemplate));
}

std::string_view builtinWikiTemplate(std::string_view category) {
  if (category == "classes") return kBuiltinClasses;
  if (category == "racialtypes") return kBuiltinRaces;
  return kBuiltinDefault;
}

base::Result<wikiTemplateSource> loadWikiTemplateSource(const wikiContext& ctx, std::string_view name,
                                                        std::string_view pageID) {
  wikiTemplateSource out;
  // Without a template directory both path and text stay empty, which leads the caller to the
  // built-in text.
  if (base::IsBlank(ctx.templateDir)) return out;
  out.path = base::path::Join(ctx.templateDir, name);
  const auto kept = ctx.templateTexts.find(name);
  // Declared outside the conditional so that the reference below can bind to either the stored
  // result or a fresh read, without copying the stored text.
  base::Result<std::string> read;
  const base::Result<std::string>& text =
      kept != ctx.templateTexts.end() ? kept->second : (read = readTemplateFile(out.path));
  // A file that is there but cannot be read is no template to fall back
  // from: the page would silently come out of another one.
  if (!text) return base::Fail(base::Errorf("render wiki template %s for %s: %w", out.path, pageID, text.error()));
  out.text = *text;
  return out;
}

base::Result<std::string> renderWikiPageTemplate(const wikiContext& ctx, std::string_view templateCategory,
                                                 std::string_view pageID, std::string_view category,
                                                 std::string_view key, std::string_view title, std::string_view status,
                                                 const Value::Object* row,
                                                 const std::vector<wikiManualSection>& sections) {
  // templateCategory selects the template, while category is what the page reports about itself;
  // the two may differ.
  const std::string name = wikiTemplateName(templateCategory);
  auto source = loadWikiTemplateSource(ctx, name, pageID);
  if (!source) return base::Fail(source.error());
  // Falls back once, to the default file. The name test avoids loading that same file twice.
  if (source->text.empty() && name != kDefaultTemplate) {
    source = loadWikiTemplateSource(ctx, kDefaultTemplate, pageID);
    if (!source) return base::Fail(source.error());
  }
  std::string path = std::move(source->path);
  // A view into source, which therefore has to live until rendering is done; only the path is
  // moved out of it.
  std::string_view text = source->text;
  if (text.empty()) {
    text = builtinWikiTemplate(templateCategory);
    // The path serves as a label here, for example "builtin:classes.html". It keeps the category's
    // file name even where the default built-in text is used.
    path = std::string(kBuiltinPrefix) + name;
  }
  const wikiTemplatePage page{
      .PageID = std::string(pageID),
      .Category = std::string(category),
      .Key = std::string(key),
      .Title = std::string(title),
      .Status = std::string(status),
      .Row = row,
      .ManualSections = sections,
  };
  return renderWikiTemplateString(ctx, path, text, page);
}

// ---------------------------------------------------------------- rendering

base::Result<std::string> renderWikiTemplateString(const wikiContext& ctx, std::string_view path, std::string_view text,
                                                   const wikiTemplatePage& page) {
  // Created anew for each render, so the ban on repeated sections applies within one page and not
  // across pages.
  std::set<std::string, std::less<>> seen;
  const wikiTemplateRenderState state{.path = path, .page = &page, .seenSections = &seen};
  std::string out;
  if (auto st = renderWikiTemplateRange(ctx, text, state, out); !st) return base::Fail(st.error());
  return std::string(base::TrimSpace(out));
}

// Appends to out while it goes, so after a failure out may hold part of the page;
// renderWikiTemplateString discards it then.
base::Status renderWikiTemplateRange(const wikiContext& ctx, std::string_view text,
                                     const wikiTemplateRenderState& state, std::string& out) {
  const std::string_view pageID = state.page->PageID;
  size_t pos = 0;
  for (;;) {
    const size_t open = text.find(kOpen, pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      return {};
    }
    auto ph = readPlaceholder(text, open);
    if (!ph) return base::Fail(unclosed(state.path, pageID));
    out.append(text.substr(pos, open - pos));
    pos = ph->next;
    const std::string_view token = ph->token;
    // Closers that match a block are consumed by extractWikiTemplateBlock, so one met here has no
    // opener at this level.
    if (token.starts_with('/')) {
      return base::Fail(
          templateError(state.path, pageID, base::Sprintf("unexpected {{/%s}}", base::TrimSpace(token.substr(1)))));
    }
    if (auto block = blockOpener(token)) {
      // Blocks render by recursion: a bound on the nesting keeps a hostile
      // template from exhausting the stack.
      if (state.depth >= kWikiTemplateMaxBlockDepth) {
        return base::Fail(templateError(state.path, pageID,
                                        base::Sprintf("blocks nested deeper than %d", kWikiTemplateMaxBlockDepth)));
      }
      auto body = extractWikiTemplateBlock(text, pos, block->name, state.path, pageID);
      if (!body) return base::Fail(body.error());
      // Moves past the closer before the body is rendered, so a skipped or empty block also
      // continues at the right place.
      pos = body->next;
      // The copy limits a new row or dot to this block, while the pointer to the seen sections
      // remains shared.
      wikiTemplateRenderState inner = state;
      inner.depth = state.depth + 1;
      if (block->name == "each") {
        // items must stay alive during the loop: the row and dot of the inner state borrow from it
        // or from the page's data.
        auto items = resolveWikiTemplateEachItems(ctx, block->expr, state);
        if (!items)
          return base::Fail(base::Errorf("render wiki template %s for %s: %w", state.path, pageID, items.error()));
        for (const wikiTemplateEachItem& item : items->items) {
          inner.row = item.row;
          inner.dot = wikiExprValue::borrow(item.dot);
          if (auto st = renderWikiTemplateRange(ctx, body->body, inner, out); !st) return st;
        }
        continue;
      }
      auto value = evalWikiTemplateExpression(ctx, block->expr, state);
      if (!value) return base::Fail(value.error());
      if (!truthyWikiTableValue(*value)) continue;
      // Only the dot changes; the row stays that of the enclosing scope, so bare names resolve as
      // they did outside the block.
      if (block->name == "with") inner.dot = std::move(*value);
      if (auto st = renderWikiTemplateRange(ctx, body->body, inner, out); !st) return st;
      continue;
    }
    auto rendered = renderWikiTemplateTokenWithState(ctx, token, state);
    if (!rendered) return base::Fail(rendered.error());
    if (!rendered->sectionID.empty()) {
      // insert reports false for an id already in the set. An existing section placed inside an
      // each block therefore fails on the second item.
      if (!state.seenSections->insert(rendered->sectionID).second) {
        return base::Fail(
            templateError(state.path, pageID, base::Sprintf("duplicate preserved section %q", rendered->sectionID)));
      }
    }
    out.append(rendered->html);
  }
}

// Finds the closer that belongs to an opener already read, with pos just behind that opener. Only
// blocks of the same name are counted. In "{{#if a}}x{{#if b}}y{{/if}}z{{/if}}" the inner opener
// raises depth to 2, the first closer lowers it to 1, and the second ends the block, so the body
// is "x{{#if b}}y{{/if}}z".
base::Result<wikiTemplateBlock> extractWikiTemplateBlock(std::string_view text, size_t pos, std::string_view name,
                                                         std::string_view path, std::string_view pageID) {
  const std::string openExact = "#" + std::string(name);
  // The trailing space keeps a longer word such as "#iffy" from counting as a nested "#if".
  const std::string openPrefix = openExact + " ";
  const std::string closer = "/" + std::string(name);
  int depth = 1;
  size_t at = pos;
  for (;;) {
    const size_t open = text.find(kOpen, at);
    if (open == std::string_view::npos) {
      return base::Fail(templateError(path, pageID, base::Sprintf("missing {{/%s}}", name)));
    }
    auto ph = readPlaceholder(text, open);
    if (!ph) return base::Fail(unclosed(path, pageID));
    at = ph->next;
    if (ph->token == openExact || ph->token.starts_with(openPrefix)) {
      ++depth;
    } else if (ph->token == closer) {
      // The body is a view into text and is not checked further here; a stray closer of another
      // kind shows up when the body is rendered.
      if (depth == 1) return wikiTemplateBlock{text.substr(pos, open - pos), at};
      --depth;
    }
  }
}

// ---------------------------------------------------------------- each items

wikiTemplateEachItems wikiTemplateEachItemsFromValue(const Value& value) {
  wikiTemplateEachItems out;
  // Anything but a list yields no items, so the body is rendered zero times and no error is
  // raised.
  if (!value.isList()) return out;
  out.items.reserve(value.list().size());
  for (const Value& element : value.list()) {
    // Items borrow from value and must not outlive it. An element that is not an object has no
    // row, so it is reachable through the dot, while bare names fall back to the page's row.
    out.items.push_back({element.isObject() ? &element.object() : nullptr, &element});
  }
  return out;
}

base::Result<wikiTemplateEachItems> resolveWikiTemplateEachItems(const wikiContext& ctx, std::string_view expr,
                                                                 const wikiTemplateRenderState& state) {
  // Scoped values come first, so a field with the same name as a data provider hides the provider.
  if (auto scoped = resolveWikiTemplateScopedValue(expr, state)) {
    // A page value is a text: no items. A stored field stays where it is
    // while the items are rendered.
    if (scoped->stored == nullptr) return wikiTemplateEachItems{};
    return wikiTemplateEachItemsFromValue(*scoped->stored);
  }
  auto rows = wikiDataProviderRows(ctx, expr, *state.page);
  if (!rows) return base::Fail(rows.error());
  wikiTemplateEachItems out;
  out.owned.reserve(rows->size());
  // All rows go into owned before the loop below takes addresses, because growth could move the
  // values and leave the pointers dangling. Keeping owned next to items makes the rows last as
  // long as the result.
  for (Value::Object& row : *rows) out.owned.emplace_back(std::move(row));
  out.items.reserve(out.owned.size());
  for (const Value& v : out.owned) out.items.push_back({&v.object(), &v});
  return out;
}

std::optional<wikiTemplateScopedValue> resolveWikiTemplateScopedValue(std::string_view name,
                                                                      const wikiTemplateRenderState& state) {
  name = base::TrimSpace(name);
  const wikiTemplatePage& page = *state.page;
  // own carries a copy of a page text, while stored only points at a value inside a row, which
  // must outlive its use.
  auto own = [](std::string_view s) { return wikiTemplateScopedValue{.stored = nullptr, .own = textValue(s)}; };
  auto stored = [](const Value* v) { return wikiTemplateScopedValue{.stored = v, .own = {}}; };
  // The prefix bypasses the current row. Inside an each block over rows with a title field,
  // "title" is the item's and "page.title" the page's.
  if (auto rest = base::CutPrefix(name, "page.")) {
    const std::string_view r = *rest;
    if (r == "Key" || r == "key") return own(page.Key);
    if (r == "Title" || r == "title") return own(page.Title);
    if (r == "PageID" || r == "page_id") return own(page.PageID);
    if (r == "Status" || r == "status") return own(page.Status);
    if (r == "Category" || r == "category") return own(page.Category);
    if (page.Row != nullptr) {
      if (const Value* v = lookupField(*page.Row, r)) return stored(v);
    }
    // An unknown name after the prefix ends the search instead of trying the scopes below.
    return std::nullopt;
  }
  // The innermost scope wins: current row, then page row, then the three page texts, so a stored
  // field called "status" hides the page's status here.
  if (state.row != nullptr) {
    if (const Value* v = lookupField(*state.row, name)) return stored(v);
  }
  if (page.Row != nullptr) {
    if (const Value* v = lookupField(*page.Row, name)) return stored(v);
  }
  if (name == "status") return own(page.Status);
  if (name == "page_id") return own(page.PageID);
  if (name == "title") return own(page.Title);
  return std::nullopt;
}

// ---------------------------------------------------------------- tokens

base::Result<wikiTemplateTokenOutput> renderWikiTemplateTokenWithState(const wikiContext& ctx, std::string_view token,
                                                                       const wikiTemplateRenderState& state) {
  // These prefixes are tested before the expression check, since a token such as
  // "field:Name|default=None" contains a "|" and would otherwise be evaluated as an expression.
  for (std::string_view prefix : {"format:", "table:", "field:", "section:"}) {
    if (token.starts_with(prefix)) return renderWikiTemplateToken(ctx, state.path, token, *state.page);
  }
  const bool expression =
      token.find_first_of("|(") != std::string_view::npos || token == "." || token.starts_with("page.");
  // Inside a row scope, a bare name that resolves is evaluated as an expression and gives the
  // item's value. One that does not resolve goes on to the page tokens below, which is how a
  // section alias still works within an each block.
  if (expression || (state.row != nullptr && resolveWikiTemplateScopedValue(token, state))) {
    auto value = evalWikiTemplateExpression(ctx, token, state);
    if (!value) return base::Fail(value.error());
    return wikiTemplateTokenOutput{stringifyWikiTemplateOutput(*value), ""};
  }
  return renderWikiTemplateToken(ctx, state.path, token, *state.page);
}

// An alias match in any section takes precedence over the two fixed names, which are matched by
// id. The result points into sections, or is null if neither search succeeds.
const wikiManualSection* wikiManualSectionForAlias(const std::vector<wikiManualSection>& sections,
                                                   std::string_view name) {
  for (const wikiManualSection& s : sections) {
    if (s.Alias == name) return &s;
  }
  std::string_view id;
  if (name == "UserTopSection") id = "user_top";
  if (name == "UserBottomSection") id = "user_bottom";
  // Stops here so that a section with an empty id cannot match an unknown name.
  if (id.empty()) return nullptr;
  for (const wikiManualSection& s : sections) {
    if (s.ID == id) return &s;
  }
  return nullptr;
}

base::Result<wikiTemplateTokenOutput> renderWikiTemplateToken(const wikiContext& ctx, std::string_view path,
                                                              std::string_view token, const wikiTemplatePage& page) {
  using out = wikiTemplateTokenOutput;
  // The page texts are tested before the row's fields, so at page level "title" means the page's
  // title even if the row has such a field.
  if (token == "title") return out{base::EscapeString(page.Title), ""};
  if (token == "status") return out{base::EscapeString(page.Status), ""};
  if (token == "page_id") return out{base::EscapeString(page.PageID), ""};
  if (const wikiManualSection* s = wikiManualSectionForAlias(page.ManualSections, token)) {
    // Returning the id lets renderWikiTemplateRange notice a section that is placed twice.
    return out{renderWikiManualSection(*s), s->ID};
  }
  if (auto name = base::CutPrefix(token, "section:")) {
    if (const wikiManualSection* s = wikiManualSectionForAlias(page.ManualSections, base::TrimSpace(*name))) {
      return out{renderWikiManualSection(*s), s->ID};
    }
    // An absent section renders as nothing in this form. A bare alias without its section falls
    // through to the field lookup at the end and is an error if that finds nothing.
    return out{};
  }
  if (auto name = base::CutPrefix(token, "format:")) {
    auto html = renderWikiFormatter(ctx, base::TrimSpace(*name), page);
    if (!html) return base::Fail(html.error());
    return out{std::move(*html), ""};
  }
  if (auto name = base::CutPrefix(token, "table:")) {
    auto html = renderConfiguredWikiTable(ctx, path, base::TrimSpace(*name), page);
    if (!html) return base::Fail(html.error());
    return out{std::move(*html), ""};
  }
  if (auto spec = base::CutPrefix(token, "field:")) {
    auto html = renderExplicitWikiField(ctx, path, base::TrimSpace(*spec), page);
    if (!html) return base::Fail(html.error());
    return out{std::move(*html), ""};
  }
  auto html = renderRequiredWikiField(ctx, path, token, page);
  if (!html) return base::Fail(html.error());
  return out{std::move(*html), ""};
}

// ---------------------------------------------------------------- fields

std::optional<std::string> resolveWikiTemplateField(const wikiContext& ctx, std::string_view name,
                                                    const wikiTemplatePage& page) {
  name = base::TrimSpace(name);
  // Absence in every form, whether no row, no field, a null or an empty text, is reported as no
  // value; the callers decide between a default and an error.
  if (page.Row == nullptr) return std::nullopt;
  auto nonEmpty = [](std::string s) -> std::optional<std::string> {
    if (s.empty()) return std::nullopt;
    return s;
  };
  // The suffix is cut off before the lookup, so "Name.text" reads the field "Name" and resolves it
  // as text, whatever kind it has.
  if (auto field = base::CutSuffix(name, ".text")) {
    const Value* v = lookupField(*page.Row, *field);
    if (v == nullptr) return std::nullopt;
    return nonEmpty(ctx.resolveTextValue(v));
  }
  const Value* v = lookupField(*page.Row, name);
  if (v == nullptr) return std::nullopt;
  switch (v->kind()) {
    case Value::Kind::Null:
      return std::nullopt;
    case Value::Kind::Int:
      return std::to_string(v->integer());
    case Value::Kind::Float:
      // A float is written as a whole number, and one that the conversion rejects counts as
      // absent.
      if (auto n = base::TruncateFloatToInt64(v->number())) return std::to_string(*n);
      return std::nullopt;
    case Value::Kind::String:
      // The null marker string counts as absent too, so a default can take its place.
      if (v->str().empty() || v->str() == kNullCell) return std::nullopt;
      return v->str();
    default:
      return nonEmpty(ctx.resolveTextValue(v));
  }
}

base::Result<std::string> renderExplicitWikiField(const wikiContext& ctx, std::string_view path, std::string_view spec,
                                                  const wikiTemplatePage& page) {
  // With no marker, cut is npos and the substr below takes the whole spec. For "Name|default=None"
  // cut is 4, the marker is 9 characters long, and the fallback starts at 13.
  const size_t cut = spec.find(kDefaultMarker);
  const std::string_view name = base::TrimSpace(spec.substr(0, cut));
  if (auto text = resolveWikiTemplateField(ctx, name, page)) return base::EscapeString(*text);
  // The fallback is escaped like a stored value. An empty one, as in "Name|default=", is valid and
  // renders nothing, so it makes a field optional.
  if (cut != std::string_view::npos) return base::EscapeString(spec.substr(cut + kDefaultMarker.size()));
  return base::Fail(templateError(path, page.PageID, base::Sprintf("missing field %q", name)));
}

// Handles a token that nothing else claimed. There is no fallback here, so a misspelled
// placeholder fails the page and the error names the token.
base::Result<std::string> renderRequiredWikiField(const wikiContext& ctx, std::string_view path, std::string_view token,
                                                  const wikiTemplatePage& page) {
  if (auto text = resolveWikiTemplateField(ctx, token, page)) return base::EscapeString(*text);
  return base::Fail(templateError(path, page.PageID, base::Sprintf("missing field %q", token)));
}

}  // namespace kilncraft::topdata
