// The display names of generated feats: readable text out of the rows that
// feats are generated from.
#include <cmath>

#include "base/strconv.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "topdata/collect/internal/feat_modules.hpp"
#include "topdata/collect/feat_generation.hpp"

namespace kilncraft::topdata {

namespace {

// The trimmed text of member `name` when it is a text that is not blank.
std::optional<std::string> trimmedText(const Value::Object& obj, std::string_view name) {
  const std::string* text = nonBlankText(findMember(obj, name));
  if (text == nullptr) return std::nullopt;
  return std::string(base::TrimSpace(*text));
}

// The name rules every row kind shares: its name value, then a label
// member, then `unknown` without a text key, else the key's slug.
std::string displayNameOf(const Value::Object& row, const Value::Object& names, std::string_view labelMember,
                          std::string_view unknown, std::string_view keyPrefix) {
  // A Name that is blank, all digits or "****" yields nothing here, so the label gets its turn.
  // `names` and `row` can be different objects: a race keeps its names in "core" but its key at
  // the top.
  if (auto text = displayTextFromValue(findMember(names, "Name"))) return *text;
  if (auto label = trimmedText(names, labelMember)) return normalizeDisplayName(*label);
  const Value* key = findMember(row, "key");
  if (key == nullptr || !key->isString()) return std::string(unknown);
  std::string_view slug = key->str();
  if (slug.starts_with(keyPrefix)) slug.remove_prefix(keyPrefix.size());
  return displayNameFromSlug(slug);
}

// Plain ASCII ranges, so the bytes of a multibyte UTF-8 character match neither test and are never
// split by an inserted space.
bool isSmallLetter(char c) { return c >= 'a' && c <= 'z'; }
bool isCapitalLetter(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

// Only the digits 0 to 9 count: "5000" passes, while "-5", "1.5", " 12" and blank text do not.
bool isNumericText(std::string_view text) {
  if (base::IsBlank(text)) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Splits words at underscores, blanks and small-to-capital steps, then lowers each word and
// capitalises its first character: "weaponFocus_longsword" gives "Weapon Focus Longsword". A run
// of capitals stays one word, so "HPBonus" becomes "Hpbonus".
std::string normalizeDisplayName(std::string_view text) {
  std::string spaced;
  spaced.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] == '_' ? ' ' : text[i];
    if (i > 0 && isCapitalLetter(c) && isSmallLetter(text[i - 1])) spaced.push_back(' ');
    spaced.push_back(c);
  }
  std::string out;
  for (const std::string& word : base::Fields(spaced)) {
    std::string lower = base::ToLower(word);
    if (!out.empty()) out.push_back(' ');
    // These words stay small wherever they stand, even first: "circle_of_power" gives "Circle of
    // Power".
    if (lower == "of" || lower == "and" || lower == "vs") {
      out += lower;
      continue;
    }
    // The whole first code point is decoded, not one byte, so that an accented initial can be
    // capitalised too.
    const base::utf8::Decoded first = base::utf8::Decode(lower);
    base::utf8::Append(out, first.valid ? base::ToUpperRune(first.rune) : first.rune);
    // The second argument is a start position, not a length: this copies everything after the
    // first character.
    out.append(lower, static_cast<size_t>(first.width));
  }
  return out;
}

// "knowledge_arcana" and "knowledgearcana" both give "Knowledge (Arcana)", because a leading
// underscore becomes a blank that the word split drops. "craft_weapon" gives "Craft (Weapon)".
std::string displayNameFromSlug(std::string_view slug) {
  if (slug.starts_with("knowledge")) {
    std::string_view rest = slug.substr(9);
    if (rest.empty()) return "Knowledge";
    return "Knowledge (" + normalizeDisplayName(rest) + ")";
  }
  if (slug.starts_with("craft_")) return "Craft (" + normalizeDisplayName(slug.substr(6)) + ")";
  std::string_view rest = base::TrimSpace(slug);
  if (rest.starts_with("knowledge")) rest.remove_prefix(9);
  return normalizeDisplayName(rest);
}

std::string upperSnake(std::string_view text) {
  std::string name = normalizeDisplayName(text);
  for (char& c : name) {
    // Blanks here become word breaks for the split below, so "Knowledge (Arcana)" ends as
    // KNOWLEDGE_ARCANA without empty parts or doubled underscores.
    if (c == '(' || c == ')' || c == '-') c = ' ';
  }
  return base::ToUpper(base::JoinStrings(base::Fields(name), "_"));
}

// Turns "Weapon Focus (Longsword)" into "Weapon Focus, Longsword". Nested or repeated parentheses,
// as in "Skill Focus (Craft (Weapon))", leave the name as it is apart from trimming.
std::string flattenGeneratedTitleChildParenthetical(std::string_view name) {
  std::string_view n = base::TrimSpace(name);
  const auto opens = std::count(n.begin(), n.end(), '(');
  const auto closes = std::count(n.begin(), n.end(), ')');
  if (!n.ends_with(')') || opens != 1 || closes != 1) return std::string(n);
  const size_t p = n.find('(');
  // Refuses a name that starts with the parenthesis or has nothing inside it: in "A ()" the size
  // is 4 and p is 2, which equals size - 2.
  if (p == 0 || p >= n.size() - 2) return std::string(n);
  std::string_view before = base::TrimSpace(n.substr(0, p));
  std::string_view inner = base::TrimSpace(n.substr(p + 1, n.size() - p - 2));
  if (before.empty() || inner.empty()) return std::string(n);
  std::string out(before);
  out += ", ";
  out += inner;
  return out;
}

std::string applyFamilyExpansionTitleStyle(std::string_view name, std::string_view childCase,
                                           std::string_view childParenthetical) {
  // Only the exact values "comma" and "lower" have an effect; anything else, including empty,
  // keeps that aspect of the title.
  std::string out = childParenthetical == "comma" ? flattenGeneratedTitleChildParenthetical(name) : std::string(name);
  if (childCase == "lower") out = base::ToLower(out);
  return out;
}

std::optional<std::string> displayTextFromValue(const Value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->isObject()) {
    const Value* tlk = value->find("tlk");
    // Authored inline text is only trimmed, so its own capitals and punctuation survive; plain
    // strings go through normalizeDisplayName instead.
    if (tlk != nullptr && tlk->isObject()) return trimmedText(tlk->object(), "text");
    return std::nullopt;
  }
  if (!value->isString()) return std::nullopt;
  const std::string& text = value->str();
  std::string_view trimmed = base::TrimSpace(text);
  if (trimmed.empty() || isNumericText(text) || text == "****") return std::nullopt;
  return normalizeDisplayName(trimmed);
}

std::string displayNameForSkill(const Value::Object& row) {
  return displayNameOf(row, row, "Label", "Unknown Skill", "skills:");
}

std::string displayNameForBaseitem(const Value::Object& row) {
  return displayNameOf(row, row, "label", "Unknown Weapon", "baseitems:");
}

std::string displayNameForRaceFile(const Value::Object& race) {
  static const Value::Object kNoCore;
  // A missing or non-object "core" is treated as empty, so the name then comes from the race's own
  // key: "racialtypes:half_elf" gives "Half Elf".
  const Value* core = findMember(race, "core");
  return displayNameOf(race, core != nullptr && core->isObject() ? core->object() : kNoCore, "Label", "Unknown Race",
                       "racialtypes:");
}

std::optional<std::string> featGeneratedContext::displayTextFromGeneratedValue(const Value* value) const {
  // Literal text wins; only a value without any is tried as a number into the base dialog.
  if (auto text = displayTextFromValue(value)) return text;
  if (value == nullptr || !baseDialog) return std::nullopt;
  std::string number;
  if (value->isInt()) {
    number = std::to_string(value->integer());
  } else if (value->isFloat() && std::isfinite(value->number()) && std::trunc(value->number()) == value->number()) {
    // Zero decimals and no exponent make 5000.0 look up the same entry, "5000", as the integer
    // 5000 does.
    number = base::FormatFloat(value->number(), 'f', 0);
  } else if (value->isString() && isNumericText(value->str())) {
    // The digits are used as written, leading zeros included.
    number = value->str();
  } else {
    return std::nullopt;
  }
  auto entry = baseDialog->Entries.find(number);
  if (entry == baseDialog->Entries.end()) return std::nullopt;
  std::string_view text = base::TrimSpace(entry->second.Text);
  if (text.empty()) return std::nullopt;
  return normalizeDisplayName(text);
}

std::string featGeneratedContext::displayNameForGeneratedSource(std::string_view dataset, const Value::Object& row) {
  // This comes before the per-dataset helpers because they pass over a numeric Name, whereas here
  // it can resolve through the base dialog.
  if (auto text = displayTextFromGeneratedValue(findMember(row, "Name"))) return *text;
  if (dataset == skillsDatasetName()) return displayNameForSkill(row);
  if (dataset == "baseitems") return displayNameForBaseitem(row);
  for (std::string_view member : {"Label", "label"}) {
    if (auto label = trimmedText(row, member)) return normalizeDisplayName(*label);
  }
  const Value* key = findMember(row, "key");
  if (key == nullptr || !key->isString()) return "Unknown Entry";
  std::string_view slug = key->str();
  // The colon must follow the dataset name directly, so "spells:fire_ball" loses seven characters
  // and gives "Fire Ball", while a longer name that merely begins with "spells" is not cut. The
  // first test also keeps substr within the key's length.
  if (slug.starts_with(dataset) && slug.substr(dataset.size()).starts_with(':')) slug.remove_prefix(dataset.size() + 1);
  return displayNameFromSlug(slug);
}

}  // namespace kilncraft::topdata
