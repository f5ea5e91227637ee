/*
 * Keeps the talk-table strings of a build under indexes that persist in a JSON state file, and
 * writes the binary TLK from them. newTLKCompiler loads the state, registration goes through
 * markActive, and finish saves the state before it writes the TLK. Three maps must agree:
 * state_.Entries gives the index of a key, reservedByID_ is its reverse, and active_ holds the
 * content used in this build. Each key in active_ also has an entry in state_, which the lookups
 * with at() depend on. Pins belong before other registrations, since they can move or displace
 * keys.
 */
#include "topdata/core/tlk_compiler.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "jsonio/writer.hpp"
#include "topdata/core/internal/state_paths.hpp"
#include "topdata/core/internal/table_limits.hpp"
#include "topdata/core/internal/tlk_state.hpp"
#include "topdata/core/lockfile.hpp"
#include "topdata/core/state_files.hpp"
#include "topdata/core/family_expansion.hpp"

namespace kilncraft::topdata {

namespace {

// An integer out of a decoded JSON number (a whole float in range).
std::optional<int64_t> wholeNumber(const Value& v) {
  if (v.isInt()) return v.integer();
  if (!v.isFloat()) return std::nullopt;
  double f = v.number();
  // The bounds lie just inside the int64_t range, about 9.223e18, because casting a float outside
  // that range is undefined. Thus 3.0 gives 3, while 3.5 and 1e19 give nothing.
  if (!std::isfinite(f) || f != std::trunc(f) || f < -9.2e18 || f > 9.2e18) return std::nullopt;
  return static_cast<int64_t>(f);
}

// The state document out of its decoded JSON object; members of the wrong
// kind are refused, JSON null leaves a member as it was.
base::Result<tlkStateDocument> decodeTLKState(const Value& root) {
  if (!root.isObject()) return base::Fail("state must be a JSON object");
  tlkStateDocument doc;
  // Zero marks a version that is absent or null; loadTLKState turns it into 1 afterwards.
  doc.Version = 0;
  if (const Value* v = root.find("version"); v != nullptr && !v->isNull()) {
    auto n = wholeNumber(*v);
    if (!n) return base::Fail(base::Errorf("version %s is not an integer", goValueText(*v)));
    doc.Version = *n;
  }
  if (const Value* v = root.find("language"); v != nullptr && !v->isNull()) {
    if (!v->isString()) return base::Fail("language must be a string");
    doc.Language = v->str();
  }
  const Value* entries = root.find("entries");
  if (entries == nullptr || entries->isNull()) return doc;
  if (!entries->isObject()) return base::Fail("entries must be an object");
  for (const auto& [key, e] : entries->object()) {
    tlkStateMapping m;
    // A null entry still counts: the key is kept with index 0 and not retired, so it can collide
    // with another key at 0.
    if (e.isNull()) {
      doc.Entries.emplace(key, m);
      continue;
    }
    if (!e.isObject()) return base::Fail(base::Errorf("entry %q must be an object", key));
    if (const Value* id = e.find("id"); id != nullptr && !id->isNull()) {
      auto n = wholeNumber(*id);
      if (!n) return base::Fail(base::Errorf("entry %q id %s is not an integer", key, goValueText(*id)));
      m.ID = *n;
    }
    if (const Value* r = e.find("retired"); r != nullptr && !r->isNull()) {
      if (!r->isBool()) return base::Fail(base::Errorf("entry %q retired must be a boolean", key));
      m.Retired = r->boolean();
    }
    doc.Entries.emplace(key, m);
  }
  return doc;
}

// Member `name` of a payload object as a text; `message` when it is none.
base::Status payloadText(const Value::Object& obj, std::string_view name, std::string& out) {
  const Value* v = findMember(obj, name);
  // An absent member is no error and leaves out untouched, so the payload field stays empty.
  if (v == nullptr) return {};
  if (!v->isString()) return base::Fail(base::Sprintf("tlk %s must be a string", name));
  out = v->str();
  return {};
}

base::Result<std::optional<parsedTLKPayload>> buildParsedTLKPayload(const Value::Object& obj) {
  parsedTLKPayload p;
  for (auto [name, out] : {std::pair<std::string_view, std::string*>{"key", &p.Key},
                           {"text", &p.Text},
                           {"ref", &p.Ref},
                           {"field", &p.Field},
                           {"sound_resref", &p.SoundResRef}}) {
    if (auto st = payloadText(obj, name, *out); !st) return base::Fail(st.error());
  }
  if (const Value* len = findMember(obj, "sound_length")) {
    if (len->isFloat()) {
      p.SoundLength = static_cast<float>(len->number());
    } else if (len->isInt()) {
      p.SoundLength = static_cast<float>(len->integer());
    } else {
      return base::Fail("tlk sound_length must be numeric");
    }
  }
  // Emptiness stands for absence here, so {"text": ""} without a key is refused like an object
  // with neither. A ref may come with a key, but not with text.
  if (!p.Ref.empty()) {
    if (p.Field.empty()) return base::Fail("tlk ref requires field");
    if (!p.Text.empty()) return base::Fail("tlk payload cannot contain both text and ref");
    return std::optional<parsedTLKPayload>(std::move(p));
  }
  if (p.Text.empty() && p.Key.empty()) return base::Fail("tlk payload must contain text, ref, or key");
  return std::optional<parsedTLKPayload>(std::move(p));
}

bool hasAny(const Value::Object& obj, std::initializer_list<std::string_view> names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return findMember(obj, n) != nullptr; });
}

}  // namespace

base::Result<tlkStateDocument> loadTLKState(const std::string& path) {
  auto text = base::ReadFile(stateFileReadPath(path));
  if (!text) {
    // A first build has no state file, so only this read error is taken as an empty state. Any
    // other one stops the build, as going on would give existing keys new indexes.
    if (base::IsNotExist(text.error())) return tlkStateDocument{};
    return base::Fail(base::Errorf("read %s: %w", path, text.error()));
  }
  auto root = parseJSONValue(*text);
  if (!root) return base::Fail(base::Errorf("parse %s: %w", path, root.error()));
  auto doc = decodeTLKState(*root);
  if (!doc) return base::Fail(base::Errorf("parse %s: %w", path, doc.error()));
  if (doc->Version == 0) doc->Version = 1;
  // The range is checked before any index is used, because later code adds the strref base to it
  // and sizes the TLK's entry list by it.
  for (const auto& [key, m] : doc->Entries) {
    if (m.ID < 0) return base::Fail(base::Errorf("%s: entry %q has negative id %d", path, key, m.ID));
    if (m.ID > kMaxTLKIndex) {
      return base::Fail(base::Errorf("%s: entry %q id %d exceeds %d", path, key, m.ID, kMaxTLKIndex));
    }
  }
  return doc;
}

// Equal input gives equal bytes, since the map is walked in key order; saveTLKState needs this for
// its comparison. The version written is the constant 1, and "retired" appears only when true.
std::string marshalTLKState(std::string_view language, const std::map<std::string, tlkStateMapping>& entries) {
  std::string out;
  jsonio::Writer w(out, 2);
  w.BeginObject();
  w.Key("version");
  w.Int(1);
  w.Key("language");
  w.String(language.empty() ? std::string_view("en") : language);
  w.Key("entries");
  w.BeginObject();
  for (const auto& [key, m] : entries) {
    w.Key(key);
    w.BeginObject();
    w.Key("id");
    w.Int(m.ID);
    if (m.Retired) {
      w.Key("retired");
      w.Bool(true);
    }
    w.EndObject();
  }
  w.EndObject();
  w.EndObject();
  out.push_back('\n');
  return out;
}

base::Status saveTLKState(const std::string& path, int64_t /*version*/, std::string_view language,
                          const std::map<std::string, tlkStateMapping>& entries) {
  const std::string data = marshalTLKState(language, entries);
  auto existing = base::ReadFile(stateFileReadPath(path));
  if (existing && *existing == data) return {};
  // A state file that exists but can't be read is not overwritten; only a missing one is created
  // anew.
  if (!existing && !base::IsNotExist(existing.error())) {
    return base::Fail(base::Errorf("read %s: %w", path, existing.error()));
  }
  auto target = stateFileWritePath(path);
  if (!target) return base::Fail(base::Errorf("write %s: %w", path, target.error()));
  // Replaced whole through a synced temporary file.
  if (auto st = writeStateFile(*target, data); !st) {
    return base::Fail(base::Errorf("write %s: %w", path, st.error()));
  }
  return {};
}

base::Result<std::optional<parsedTLKPayload>> parseTLKPayload(const Value& value, bool textColumn) {
  if (!value.isObject()) return std::optional<parsedTLKPayload>();
  const Value::Object& obj = value.object();
  // A "tlk" member decides alone, and its siblings are ignored. A string is short for a key, so
  // {"tlk": "a.name"} equals {"tlk": {"key": "a.name"}}. Anything else is parsed again as if in a
  // text column, which lets an object holding just "ref" and "field" through.
  if (const Value* tlk = findMember(obj, "tlk")) {
    if (tlk->isString()) {
      parsedTLKPayload p;
      p.Key = tlk->str();
      return std::optional<parsedTLKPayload>(std::move(p));
    }
    return parseTLKPayload(*tlk, true);
  }
  // Two tests must pass: the object has to look like TLK data, and it has to identify a string.
  // Outside a text column {"ref": "x", "field": "name"} fails the first, and {"sound_resref": "x"}
  // fails the second in any column. Both are reported as no payload, not as errors.
  bool candidate = textColumn || hasAny(obj, {"text", "key", "sound_resref", "sound_length"});
  if (!candidate || !hasAny(obj, {"text", "ref", "key"})) return std::optional<parsedTLKPayload>();
  return buildParsedTLKPayload(obj);
}

// Joins the row identity and the trimmed, lower-case column, so "feat:power_attack" with " Name "
// gives "feat:power_attack.name". A blank column gives the suffix ".text". The identity itself is
// used unchanged.
std::string deriveAutoTLKKey(std::string_view rowIdentity, std::string_view column) {
  std::string col = base::ToLower(base::TrimSpace(column));
  if (col.empty()) col = "text";
  std::string out;
  out.reserve(rowIdentity.size() + 1 + col.size());
  out.append(rowIdentity).push_back('.');
  out += col;
  return out;
}

// Files that don't load or parse as a family expansion are skipped, and a listing that fails gives
// an empty list. The effect of a missing prefix is mild: saveState keeps the retired keys of that
// family instead of pruning them.
base::Result<std::vector<std::string>> collectGeneratedFeatTLKPrefixes(const std::string& sourceDir) {
  std::vector<std::string> prefixes;
  auto files = collectModulePaths(base::path::Join(sourceDir, "data", "feat", "generated"));
  if (!files) return prefixes;
  for (const std::string& path : *files) {
    auto obj = loadJSONObject(path);
    if (!obj || !isFamilyExpansionObject(*obj)) continue;
    auto spec = parseFamilyExpansionSpec(path, *obj);
    if (!spec || spec->FamilyKey.empty()) continue;
    // The closing underscore ends the family key, so the family "focus" gives "feat:focus_", which
    // does not match "feat:focused_x.name".
    prefixes.push_back("feat:" + spec->FamilyKey + "_");
  }
  std::sort(prefixes.begin(), prefixes.end());
  prefixes.erase(std::unique(prefixes.begin(), prefixes.end()), prefixes.end());
  return prefixes;
}

// Looks at the prefix alone and knows nothing of retirement; saveState tests the Retired flag
// first.
bool isRetiredGeneratedFeatTLKKey(std::string_view key, const std::vector<std::string>& prefixes) {
  if (key.size() < 5 || !key.starts_with("feat:")) return false;
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return key.starts_with(p); });
}

base::Result<tlkCompiler> newTLKCompiler(const std::string& sourceDir) {
  tlkCompiler c;
  c.statePath_ = base::path::Join(sourceDir, std::string(kTLKStateFileName));
  auto state = loadTLKState(c.statePath_);
  if (!state) return base::Fail(state.error());
  c.state_ = std::move(*state);
  auto dialog = loadBaseDialogData(base::path::Join(sourceDir, "base_dialog.json"));
  if (!dialog) return base::Fail(dialog.error());
  auto prefixes = collectGeneratedFeatTLKPrefixes(sourceDir);
  if (!prefixes) return base::Fail(prefixes.error());
  c.generatedFeatPrefixes_ = std::move(*prefixes);

  if (!c.state_.Language.empty()) {
    c.language_ = c.state_.Language;
  } else if (*dialog && !(*dialog)->Language.empty()) {
    c.language_ = (*dialog)->Language;
  } else {
    c.language_ = "en";
  }
  // Starting at -1 makes the first index 0 for an empty state. With indexes 0 and 7 the next is 8,
  // and the gap is not filled. Retired entries count too, which keeps their indexes from being
  // given to other keys.
  int64_t highest = -1;
  for (const auto& [key, m] : c.state_.Entries) {  // byte order of the keys
    auto [it, inserted] = c.reservedByID_.emplace(m.ID, key);
    // Map keys are unique, so a failed insert means that two keys claim one index.
    if (!inserted && it->second != key) {
      return base::Fail(base::Errorf("tlk state id collision between %q and %q", it->second, key));
    }
    highest = std::max(highest, m.ID);
  }
  c.nextID_ = highest + 1;
  if (*dialog) c.legacy_ = std::move((*dialog)->Entries);
  return c;
}

// Moves nextID_ forward past indexes already reserved, which pins may have taken ahead of it. If
// nextID_ is 8 and a pin holds 8, the result is 9. The caller has to record the index in
// reservedByID_.
base::Result<int64_t> tlkCompiler::allocateID() {
  for (;;) {
    int64_t id = nextID_++;
    if (id > kMaxTLKIndex) return base::Fail(base::Errorf("TLK index %d exceeds %d", id, kMaxTLKIndex));
    if (!reservedByID_.contains(id)) return id;
  }
}

// Retired keys are found as well, since their entries keep the index. Index 5 gives 16777221.
std::optional<int64_t> tlkCompiler::knownStrref(const std::string& key) const {
  auto it = state_.Entries.find(key);
  if (it == state_.Entries.end()) return std::nullopt;
  return it->second.ID + kCustomTLKStrrefBase;
}

// Throws when the key has no entry, so call it only after markActive has succeeded for that key.
int64_t tlkCompiler::customStrrefForKey(const std::string& key) const {
  return state_.Entries.at(key).ID + kCustomTLKStrrefBase;
}

// Gives a new key an index, or revives the entry it has. Registering a key again with equal
// content changes nothing, while different text or sound is an error and the first content stays.
base::Status tlkCompiler::markActive(const std::string& key, const tlkEntryData& content) {
  auto entry = state_.Entries.find(key);
  if (entry == state_.Entries.end()) {
    auto id = allocateID();
    if (!id) return base::Fail(id.error());
    entry = state_.Entries.emplace(key, tlkStateMapping{*id, false}).first;
    reservedByID_[*id] = key;
  }
  auto [it, inserted] = active_.try_emplace(key, content);
  if (!inserted && it->second != content) {
    return base::Fail(base::Errorf("conflicting TLK content for key %q", key));
  }
  entry->second.Retired = false;
  return {};
}

base::Status tlkCompiler::registerInlineAtID(const std::string& key, int64_t index, const std::string& text,
                                             const std::string& soundResRef, float soundLength) {
  if (index < 0) return base::Fail(base::Errorf("TLK key %q has negative id %d", key, index));
  // The same key may be pinned twice at one index; markActive then checks that the contents agree.
  if (auto pinned = pinnedByID_.find(index); pinned != pinnedByID_.end() && pinned->second != key) {
    return base::Fail(base::Errorf("TLK id %d is pinned by both %q and %q", index, pinned->second, key));
  }
  // The pin moves the key, so its former index is released. The owner is compared first, because
  // that reservation may belong to another key.
  if (auto old = state_.Entries.find(key); old != state_.Entries.end() && old->second.ID != index) {
    if (auto r = reservedByID_.find(old->second.ID); r != reservedByID_.end() && r->second == key) {
      reservedByID_.erase(r);
    }
  }
  if (auto holder = reservedByID_.find(index); holder != reservedByID_.end() && holder->second != key) {
    // Pins come before any other string; a key already in use keeps its index.
    if (active_.contains(holder->second)) {
      return base::Fail(base::Errorf("TLK id %d is pinned by %q but already used by %q", index, key, holder->second));
    }
    // The displaced key loses its state entry and with it its index. If it is registered later in
    // the build, markActive treats it as new.
    state_.Entries.erase(holder->second);
  }
  pinnedByID_[index] = key;
  reservedByID_[index] = key;
  // The entry must exist before markActive runs, or that call would allocate a different index for
  // the key.
  state_.Entries.insert_or_assign(key, tlkStateMapping{index, false});
  return markActive(key, tlkEntryData{text, soundResRef, soundLength});
}

base::Result<tlkReference> tlkCompiler::registerInline(const std::string& key, const std::string& text,
                                                       const std::string& soundResRef, float soundLength) {
  if (auto st = markActive(key, tlkEntryData{text, soundResRef, soundLength}); !st) return base::Fail(st.error());
  return tlkReference{customStrrefForKey(key), key};
}

base::Result<tlkReference> tlkCompiler::resolveLegacyKey(const std::string& key) {
  const tlkEntryData* content = nullptr;
  // The base dialog comes first. If the key was already registered with other content in this
  // build, markActive therefore reports a conflict.
  if (auto it = legacy_.find(key); it != legacy_.end()) {
    content = &it->second;
  } else if (auto a = active_.find(key); a != active_.end()) {
    content = &a->second;
  }
  if (content == nullptr) {
    if (legacy_.empty()) {
      return base::Fail(base::Errorf("unknown TLK reference: %s (inline TLK text is required for native builds)", key));
    }
    return base::Fail(base::Errorf("unknown TLK reference: %s", key));
  }
  const tlkEntryData copy = *content;  // markActive may insert into active_
  if (auto st = markActive(key, copy); !st) return base::Fail(st.error());
  return tlkReference{customStrrefForKey(key), key};
}

base::Status tlkCompiler::saveState() {
  // Retirement is worked out afresh from active_, whatever the loaded flags said. Pruning must
  // follow it, as it erases only retired keys; an unused "feat:focus_axe.name" goes when
  // "feat:focus_" is a prefix, while other unused keys stay listed as retired.
  for (auto& [key, m] : state_.Entries) m.Retired = !active_.contains(key);
  std::erase_if(state_.Entries, [&](const auto& kv) {
    return kv.second.Retired && isRetiredGeneratedFeatTLKKey(kv.first, generatedFeatPrefixes_);
  });
  // The state records the language the TLK is written with, so the next
  // build writes the same one.
  state_.Language = language_;
  return saveTLKState(statePath_, state_.Version, language_, state_.Entries);
}

base::Result<int> tlkCompiler::writeTLK(const std::string& outDir, const std::string& fileName,
                                        const base::HeldDir* held) const {
  if (held == nullptr) {
    if (auto st = base::MkdirAll(outDir, 0755); !st) {
      return base::Fail(base::Errorf("create tlk output dir: %w", st.error()));
    }
  }
  int64_t count = 0;
  // The table reaches just past the highest active index, and is empty when no key is active. With
  // keys at 0 and 3 it has four entries, where 1 and 2 keep default content and a null key
  // pointer, so the other strings stay at their indexes.
  for (const auto& [key, _] : active_) count = std::max(count, state_.Entries.at(key).ID + 1);
  std::vector<tlkEntryData> entries(static_cast<size_t>(count));
  std::vector<const std::string*> keys(static_cast<size_t>(count));
  for (const auto& [key, content] : active_) {
    const auto id = static_cast<size_t>(state_.Entries.at(key).ID);
    entries[id] = content;
    // Points into active_, which this const method leaves unchanged, so the pointers stay valid
    // through the write below.
    keys[id] = &key;
  }
  std::string name = base::IsBlank(fileName) ? std::string(kDefaultTLKFileName) : fileName;
  if (auto st = writeTLKBinary(base::path::Join(outDir, name), entries, language_, &keys, held); !st) {
    return base::Fail(st.error());
  }
  return 1;
}

// If saving fails, no TLK is written. If the TLK write fails, the new state is already on disk,
// and a repeated build finds the same indexes there.
base::Result<int> tlkCompiler::finish(const std::string& outDir, const std::string& fileName) {
  if (auto st = saveState(); !st) return base::Fail(st.error());
  return writeTLK(outDir, fileName);
}

}  // namespace kilncraft::topdata
