/*
 * Tells text models from compiled ones, compares the model names on keyword lines and the root
 * node's name with an expected name, and rewrites them. Checking and rewriting share one keyword
 * table and one way of cutting lines into words, so both look for a name at the same word
 * position. The rewrite runs the check first, since the root's name must be known before the
 * output is built, and takes it from the finding whose line is 0. Nothing is kept between calls;
 * the variants that take a path read the file and pass its bytes on.
 */
#include "assets/mdl/mdl.hpp"

#include <array>

#include "base/fileio.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"

namespace kilncraft::mdl {

namespace {

// How many leading bytes decide whether a model is text.
constexpr size_t kHeadBytes = 256;

// A keyword whose name field is checked against the expected name and
// rewritten by FixNames.
struct NamedKeyword {
  // Must be written in lower case: callers lower the word from the model, then compare exactly.
  std::string_view keyword;
  size_t field;  // 1-based position of the name among the line's words
  std::string_view label;
};

// The animation keywords carry the model name as word 3, because word 2 is the animation's own
// name: in "newanim walk c_bear" the name checked is c_bear.
constexpr std::array<NamedKeyword, 7> kNamedKeywords = {{
    {"newmodel", 2, "newmodel"},
    {"donemodel", 2, "donemodel"},
    {"setsupermodel", 2, "setsupermodel model"},
    {"beginmodelgeom", 2, "beginmodelgeom"},
    {"endmodelgeom", 2, "endmodelgeom"},
    {"newanim", 3, "newanim model"},
    {"doneanim", 3, "doneanim model"},
}};

// The pointer leads into the static table, so it stays valid. Null sends the callers on to their
// "node" and "parent" cases.
const NamedKeyword* findNamed(std::string_view keyword) {
  for (const auto& k : kNamedKeywords) {
    if (k.keyword == keyword) return &k;
  }
  return nullptr;
}

// The words of one line, trailing carriage returns cut off first.
std::vector<std::string> lineFields(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return base::Fields(line);
}

// Word `n` (1-based) of `fields`, empty when absent.
std::string_view field(const std::vector<std::string>& fields, size_t n) {
  return n <= fields.size() ? std::string_view(fields[n - 1]) : std::string_view();
}

// The lines of `data`, split at line feeds (a final line feed gives a last empty line).
std::vector<std::string_view> splitLines(std::string_view data) {
  // The pieces are views into `data`, which must outlive them. "a\nb\n" gives "a", "b" and "", so
  // joining them with line feeds restores the input exactly, which FixNames relies on.
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    const size_t nl = data.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(data.substr(start));
      return lines;
    }
    lines.push_back(data.substr(start, nl - start));
    start = nl + 1;
  }
}

}  // namespace

std::string ExpectedName(std::string_view path) {
  std::string name = base::path::Base(path);
  // The size test keeps `size() - 4` from wrapping below zero. "C_Bear.MDL" gives "C_Bear", and a
  // bare ".mdl" gives an empty name.
  if (name.size() > 3 && base::EqualFold(std::string_view(name).substr(name.size() - 4), ".mdl")) {
    name.resize(name.size() - 4);
  }
  return name;
}

bool IsASCIIBytes(std::string_view data) {
  std::string_view head = data.substr(0, kHeadBytes);
  // Tested before the head is cut to its first line, so a zero byte anywhere in the first 256
  // bytes rules out text.
  if (head.find('\0') != std::string_view::npos) return false;
  // Without a line feed, find returns npos and the whole head is kept.
  head = head.substr(0, head.find('\n'));
  const size_t start = head.find_first_not_of(" \t\r");
  // A blank first line means not text, whatever the next lines hold.
  if (start == std::string_view::npos) return false;
  head.remove_prefix(start);
  if (head.front() == '#') return true;
  const auto words = base::Fields(head);
  if (words.empty()) return false;
  const std::string first = base::ToLower(words.front());
  for (std::string_view prefix : {"newmodel", "node", "setsupermodel"}) {
    if (first.starts_with(prefix)) return true;
  }
  return false;
}

base::Result<bool> IsASCII(const std::string& path) {
  auto data = base::ReadFile(path);
  if (!data) return base::Fail(data.error());
  return IsASCIIBytes(*data);
}

std::vector<Mismatch> CheckNameBytes(std::string_view data, std::string_view expected) {
  std::vector<Mismatch> found;
  bool in_geometry = false;
  bool root_known = false;
  bool newmodel_seen = false;
  std::string root, current;
  int number = 0;
  for (std::string_view line : splitLines(data)) {
    // Counted before blank lines are skipped, so the numbers match those of the file.
    ++number;
    const auto fields = lineFields(line);
    if (fields.empty()) continue;
    const std::string keyword = base::ToLower(fields.front());
    if (const NamedKeyword* k = findNamed(keyword)) {
      const std::string_view got = field(fields, k->field);
      // A keyword line without its name word gives no finding.
      if (!got.empty() && !base::EqualFold(got, expected)) {
        found.push_back(Mismatch{number, std::string(k->label), std::string(got)});
      }
      if (keyword == "newmodel") newmodel_seen = true;
      if (keyword == "beginmodelgeom") in_geometry = true;
      if (keyword == "endmodelgeom") in_geometry = false;
    } else if (keyword == "node") {
      // Remembers the latest geometry node, for the "parent" line that follows it. Nodes outside
      // beginmodelgeom and endmodelgeom, such as those of animations, cannot become the root.
      if (in_geometry) current = std::string(field(fields, 3));
    } else if (keyword == "parent") {
      // The first "parent NULL" settles the root: after "node dummy c_bear" it makes c_bear the
      // root, and later parentless nodes are ignored.
      if (in_geometry && !root_known && base::EqualFold(field(fields, 2), "null")) {
        root_known = true;
        root = current;
      }
    }
  }
  // Drops findings already collected too. FixNames then learns no root name, but still rewrites
  // the keyword lines.
  if (!newmodel_seen) return {};
  if (root_known && !root.empty() && !base::EqualFold(root, expected)) {
    found.push_back(Mismatch{0, "root node", root});
  }
  return found;
}

base::Result<std::vector<Mismatch>> CheckNames(const std::string& path) {
  auto data = base::ReadFile(path);
  if (!data) return base::Fail(data.error());
  if (!IsASCIIBytes(*data)) return std::vector<Mismatch>{};
  return CheckNameBytes(*data, ExpectedName(path));
}

std::pair<std::string, bool> FixNames(std::string_view data, std::string_view expected) {
  if (!IsASCIIBytes(data)) return {std::string(data), false};
  std::string root;
  // The root stays empty when its name already matches apart from letter case, and then no node,
  // parent or animroot line is rewritten.
  for (const auto& m : CheckNameBytes(data, expected)) {
    if (m.Line == 0) root = m.Got;
  }
  // Whether `name` is the root node's name (an empty root names nothing).
  const auto isRoot = [&](std::string_view name) { return !root.empty() && base::EqualFold(name, root); };

  std::string result;
  result.reserve(data.size());
  bool first = true;
  for (std::string_view line : splitLines(data)) {
    if (!first) result += '\n';
    first = false;
    auto fields = lineFields(line);
    size_t rewrite = 0;  // the 1-based word that becomes the expected name
    if (!fields.empty()) {
      const std::string keyword = base::ToLower(fields.front());
      if (const NamedKeyword* k = findNamed(keyword)) {
        // Not compared with `expected` first, so a name that differs just in letter case, which
        // the check accepts, is also brought to the expected spelling.
        if (!field(fields, k->field).empty()) rewrite = k->field;
      } else if (keyword == "node") {
        // Applies inside animations as well, so nodes there that repeat the root's name stay in
        // step with the geometry.
        if (isRoot(field(fields, 3))) rewrite = 3;
      } else if (keyword == "parent" || keyword == "animroot") {
        if (isRoot(field(fields, 2))) rewrite = 2;
      }
    }
    if (rewrite == 0) {
      // Untouched lines keep their exact bytes, including indentation and carriage returns.
      result += line;
      continue;
    }
    fields[rewrite - 1] = std::string(expected);
    result += base::JoinStrings(fields, " ");
  }
  // Compares whole contents, so a line whose name was right but whose spacing was normalised
  // counts as a change.
  const bool changed = result != data;
  return {std::move(result), changed};
}

}  // namespace kilncraft::mdl
