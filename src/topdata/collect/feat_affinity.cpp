// Racial skill-affinity feats: the feat rows that the races' grants call
// for, generated as one more module of the feat dataset.
#include <algorithm>
#include <set>

#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "topdata/core/family_expansion.hpp"
#include "topdata/collect/internal/feat_modules.hpp"
#include "topdata/collect/internal/racialtypes_registry.hpp"
#include "topdata/collect/feat_generation.hpp"

namespace kilncraft::topdata {

namespace {

// Neither prefix is the start of the other, so a key matches at most one and the order of tests
// doesn't affect the outcome.
constexpr std::string_view kPartialPrefix = "feat:partialskillaffinity";
constexpr std::string_view kFullPrefix = "feat:skillaffinity";

// The two kinds of affinity feat.
struct affinityKind {
  std::string_view prefix;
  int bonus;
  // Goes into the row's metadata and is also what childTokenFromExpandedKey gets to take the child
  // token from the feat key.
  std::string_view familyKey;
  std::string_view titleFormat;
  std::string_view labelPrefix;
};

constexpr affinityKind kPartial{kPartialPrefix, 1, "partialskillaffinity", "Partial Skill Affinity (%s)",
                                "FEAT_PARTIAL_SKILL_AFFINITY_"};
constexpr affinityKind kFull{kFullPrefix, 2, "skillaffinity", "Skill Affinity (%s)", "FEAT_SKILL_AFFINITY_"};

// The kind of a key: partial is tested first, anything else is full.
const affinityKind& kindOf(std::string_view featKey) {
  // A key with neither prefix also gets kFull, so callers that must reject such keys run
  // parseSkillAffinityKey first.
  return featKey.starts_with(kPartialPrefix) ? kPartial : kFull;
}

bool isAffinityKey(std::string_view key) { return key.starts_with(kFullPrefix) || key.starts_with(kPartialPrefix); }

// Returns a view into `text`, unchanged when the prefix is absent; the caller's string must
// outlive it.
std::string_view withoutPrefix(std::string_view text, std::string_view prefix) {
  if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

Value inlineTLK(std::string key, std::string text) {
  return Value(Value::Object{{"tlk", Value(Value::Object{{"key", std::move(key)}, {"text", std::move(text)}})}});
}

// Adds the grants of one race object to `grants`.
void gatherGrants(const Value::Object& race, std::map<std::string, affinityGrant>& grants) {
  const Value* feats = findMember(race, "feats");
  if (feats == nullptr || !feats->isList()) return;
  std::string name;
  for (const Value& element : feats->list()) {
    const Value* index = element.isObject() ? element.find("FeatIndex") : nullptr;
    const Value* id = index != nullptr && index->isObject() ? index->find("id") : nullptr;
    // Feats of another shape or another family are passed over silently, since a race's list mixes
    // affinity feats with ordinary ones.
    if (id == nullptr || !id->isString() || !isAffinityKey(id->str())) continue;
    // The name is worked out at the first affinity grant only, so races without one never need it.
    if (name.empty()) name = displayNameForRaceFile(race);
    auto [it, fresh] = grants.try_emplace(id->str());
    if (fresh) it->second.featKey = id->str();
    // A race that lists the same feat twice is added twice; dedupeAndSort removes the repeat when
    // the description is built.
    it->second.races.push_back(name);
  }
}

}  // namespace

base::Result<skillAffinityKey> parseSkillAffinityKey(std::string_view featKey) {
  for (const affinityKind* kind : {&kPartial, &kFull}) {
    if (featKey.starts_with(kind->prefix)) {
      // Whatever follows the prefix is taken as the skill: "feat:partialskillaffinitylisten" gives
      // the skills prefix plus "listen" with bonus 1, and "feat:skillaffinitylisten" the same
      // skill with bonus 2.
      return skillAffinityKey{std::string(kSkillsPrefix) + std::string(featKey.substr(kind->prefix.size())),
                              kind->bonus};
    }
  }
  return base::Fail(base::Errorf("unsupported skill affinity key %q", featKey));
}

// Tries the exact key, then scans for the first row whose normalized key is equal, so spelling
// variants still find their skill. With no match the key comes back unchanged, and the caller's
// lookup then misses and falls back to a name made from the key.
std::string resolveAffinitySkillKey(const datasetRowIndex& rows, std::string_view skillKey) {
  if (rows.contains(skillKey)) return std::string(skillKey);
  const std::string identity = normalizeKeyIdentity(withoutPrefix(skillKey, kSkillsPrefix));
  for (const auto& [key, _] : rows) {
    if (normalizeKeyIdentity(withoutPrefix(key, kSkillsPrefix)) == identity) return key;
  }
  return std::string(skillKey);
}

std::string affinitySkillDisplayName(std::string_view featKey, std::string_view skillKey) {
  std::string token(withoutPrefix(skillKey, kSkillsPrefix));
  // With nothing after the skills prefix, the feat key supplies the word instead. Both prefixes
  // can be stripped in turn because a key carries only one of them.
  if (token.empty()) token = withoutPrefix(withoutPrefix(featKey, kFullPrefix), kPartialPrefix);
  std::replace_if(token.begin(), token.end(), [](char c) { return c == '_' || c == '-'; }, ' ');
  std::string out;
  // Splitting into fields drops repeated and outer separators, and only the first character of a
  // word changes: "move__silently" becomes "Move Silently".
  for (const std::string& word : base::Fields(token)) {
    if (!out.empty()) out.push_back(' ');
    // The first character, not its first byte: a letter beyond ASCII is
    // upper-cased whole, and a stray byte is kept as it is.
    const base::utf8::Decoded first = base::utf8::Decode(word);
    if (first.valid) {
      base::utf8::Append(out, base::ToUpperRune(first.rune));
    } else {
      out.push_back(word[0]);
    }
    // Continues after the bytes the first character took up, so a multi-byte letter isn't partly
    // repeated.
    out.append(word, static_cast<size_t>(first.width));
  }
  return out;
}

std::string affinityTitleFromKey(std::string_view featKey, std::string_view skillName) {
  return base::Sprintf(kindOf(featKey).titleFormat, skillName);
}

// Bonus 2, "Listen" and the races Elf and Gnome give "Gain a +2 racial bonus to Listen checks.
// Prerequisites: Elf, Gnome."
std::string affinityDescription(std::string_view skillName, int bonus, const std::vector<std::string>& races) {
  return base::Sprintf("Gain a +%d racial bonus to %s checks. Prerequisites: %s.", bonus, skillName,
                       base::JoinStrings(races, ", "));
}

std::string affinityLabel(std::string_view featKey) {
  auto parsed = parseSkillAffinityKey(featKey);
  if (!parsed) return "FEAT_UNKNOWN_SKILL_AFFINITY";
  // Uses the skill as spelled in the feat key, not the row key that resolveAffinitySkillKey finds,
  // so the label doesn't depend on the skills dataset.
  const std::string_view token = withoutPrefix(parsed->skillKey, kSkillsPrefix);
  return std::string(kindOf(featKey).labelPrefix) + upperSnake(displayNameFromSlug(token));
}

std::vector<std::string> dedupeAndSort(const std::vector<std::string>& list) {
  std::set<std::string> seen;
  for (const std::string& entry : list) {
    // Trimming comes before the set insert, so "Elf" and "Elf " count as one race; blank names are
    // dropped, and the set returns the rest in byte order.
    std::string_view trimmed = base::TrimSpace(entry);
    if (!trimmed.empty()) seen.emplace(trimmed);
  }
  return {seen.begin(), seen.end()};
}

std::vector<std::string> sortedGrantKeys(const std::map<std::string, affinityGrant>& grants) {
  std::vector<std::string> keys;
  keys.reserve(grants.size());
  for (const auto& [key, _] : grants) keys.push_back(key);
  return keys;  // the map walks in byte order
}

base::Result<std::optional<Value::Object>> buildRacialtypesSkillAffinityModule(featGeneratedContext& ctx) {
  // The very race files the racial type registry compiles, so that every
  // race's affinity feats exist.
  auto races = loadRacialtypesRegistryRaceRows(base::path::Join(ctx.dataDir, "racialtypes", "registry", "races"));
  if (!races) return base::Fail(races.error());
  std::map<std::string, affinityGrant> grants;
  for (const Value::Object& race : *races) gatherGrants(race, grants);
  // No grants means no module at all, not an empty one, and the skills dataset isn't asked for.
  if (grants.empty()) return std::optional<Value::Object>{};

  auto skills = ctx.datasetRows(ctx.skillsDatasetName());
  if (!skills) return base::Fail(skills.error());
  Value::List rows;
  rows.reserve(grants.size());
  // Rows follow the byte order of the feat keys, so the module comes out the same whatever order
  // the races are read in.
  for (const std::string& featKey : sortedGrantKeys(grants)) {
    auto parsed = parseSkillAffinityKey(featKey);
    // gatherGrants admits only keys with one of the two prefixes, so this fails only if the two
    // functions stop agreeing on them.
    if (!parsed) return base::Fail(parsed.error());
    const affinityKind& kind = kindOf(featKey);
    const std::string skillKey = resolveAffinitySkillKey(**skills, parsed->skillKey);
    auto skillRow = (*skills)->find(skillKey);
    // The skill row's own display name is preferred; a skill without a row still gets its feat,
    // titled from the key.
    const std::string skillName = skillRow != (*skills)->end() ? displayNameForSkill(*skillRow->second)
                                                               : affinitySkillDisplayName(featKey, skillKey);
    // The result has two layers: an error ends the build, while an empty optional only means that
    // no id is known.
    auto id = ctx.featID(featKey, nullptr);
    if (!id) return base::Fail(id.error());
    const std::string label = affinityLabel(featKey);
    const std::string child = childTokenFromExpandedKey(featKey, kind.familyKey);
    Value::Object row{
        {"key", featKey},
        {"LABEL", label},
        {"FEAT", inlineTLK(featKey + ".name", affinityTitleFromKey(featKey, skillName))},
        {"DESCRIPTION", inlineTLK(featKey + ".description",
                                  affinityDescription(skillName, parsed->bonus, dedupeAndSort(grants[featKey].races)))},
        {"ICON", "ife_racial"},
        {"ALLCLASSESCANUSE", "0"},
        {"TOOLSCATEGORIES", "6"},
        {"PreReqEpic", "0"},
        {"ReqAction", "1"},
        {"Constant", label},
        {"meta", Value(familyMetadata(kind.familyKey, child, skillKey, ""))},
    };
    // Without an id the member is left out entirely and not set to null, because a row's "id" can
    // count by its mere presence, as in plainDatasetNeedsLock.
    if (*id) row.emplace("id", **id);
    rows.emplace_back(std::move(row));
  }
  return std::optional<Value::Object>{Value::Object{{"overrides", Value(std::move(rows))}}};
}

}  // namespace kilncraft::topdata
