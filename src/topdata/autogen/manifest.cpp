/*
 * Turns a directory of model files into a JSON manifest and reads such a manifest back.
 * ProduceAutogenManifests checks the assets root, asks git for repo and ref, then scans the root
 * of each producer: a path that passes the include patterns is derived into an entry, the entries
 * are sorted by Source, and formatAutogenManifest adds the header before writeAutogenManifest
 * makes the text. Reading goes from parseAutogenManifest into autogenManifestFromJSON, which also
 * takes a document already parsed. Time stamps have their own formatters and a strict parser.
 */
#include "topdata/autogen/internal/manifest.hpp"

#include <time.h>

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "base/fields.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/strconv.hpp"
#include "base/text.hpp"
#include "jsonio/decode.hpp"
#include "jsonio/parse.hpp"
#include "jsonio/writer.hpp"
#include "project/config.hpp"
#include "project/project.hpp"
#include "topdata/autogen/internal/assets_repo.hpp"

namespace kilncraft::topdata {

using base::Errorf;
using base::Fail;
using Json = nlohmann::json;

namespace {

// ---------------------------------------------------------------- JSON form

// Writes the project's records (the accessory block) in their JSON form:
// fields in described order, map keys in byte order, members marked
// omit-when-empty left out when empty, other empty lists and maps null.
class recordWriter {
 public:
  explicit recordWriter(jsonio::Writer& w) : w_(w) {}

  void Value(const std::string& s) { w_.String(s); }

  void Value(const std::vector<std::string>& list) {
    if (list.empty()) return w_.Null();
    w_.BeginArray();
    for (const auto& s : list) w_.String(s);
    w_.EndArray();
  }

  template <class T>
  void Value(const std::map<std::string, T>& map) {
    if (map.empty()) return w_.Null();
    w_.BeginObject();
    for (const auto& [key, v] : map) {
      w_.Key(key);
      Value(v);
    }
    w_.EndObject();
  }

  template <base::Described R>
  void Value(const R& record) {
    w_.BeginObject();
    auto field = [this](std::string_view key, const auto& member, unsigned marks = base::kNoMarks) {
      // Both conditions are needed: an empty member without the mark is still written, as "" for a
      // string and null for a list or map.
      if ((marks & base::kOmitEmptyJSON) != 0 && base::IsEmptyField(member)) return;
      w_.Key(key);
      Value(member);
    };
    Fields(field, record);
    w_.EndObject();
  }

 private:
  jsonio::Writer& w_;
};

// Reads such a record back: members found by name regardless of letter
// case, unknown ones ignored, null leaving a value as it is.
class recordReader {
 public:
  base::Status Value(const Json& v, std::string& out, std::string_view field) {
    return jsonio::GetString(v, out, field);
  }

  base::Status Value(const Json& v, std::vector<std::string>& out, std::string_view field) {
    if (v.is_null()) return {};
    if (!v.is_array()) return Fail(jsonio::TypeError(jsonio::KindWord(v), "[]string", field));
    // Items are read into a list of their own, so a bad element leaves `out` as it was. An empty
    // array does replace `out`, whereas null keeps it.
    std::vector<std::string> items(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      if (auto st = jsonio::GetString(v[i], items[i], field); !st) return st;
    }
    out = std::move(items);
    return {};
  }

  template <class T>
  base::Status Value(const Json& v, std::map<std::string, T>& out, std::string_view field) {
    if (v.is_null()) return {};
    if (!v.is_object()) return Fail(jsonio::TypeError(jsonio::KindWord(v), base::TypeName<std::map<std::string, T>>(), field));
    // Items are merged into `out`, and keys already there stay. out[key] makes the entry before it
    // is read, so a null item still leaves its key with a default value, and a failure leaves the
    // items read so far.
    for (const auto& [key, item] : v.items()) {
      if (auto st = Value(item, out[key], field); !st) return st;
    }
    return {};
  }

  template <base::Described R>
  base::Status Value(const Json& v, R& out, std::string_view field) {
    if (v.is_null()) return {};
    if (!v.is_object()) return Fail(jsonio::TypeError(jsonio::KindWord(v), base::TypeName<R>(), field));
    const std::string type = base::TypeName<R>();
    const std::string record = type.substr(type.rfind('.') + 1);
    base::Status st;
    auto each = [&](std::string_view key, auto& member, unsigned = base::kNoMarks) {
      // The lambda cannot end the walk over the fields, so after a failure it does nothing more,
      // and the first error is the one returned.
      if (!st) return;
      if (const Json* m = jsonio::Member(v, key)) st = Value(*m, member, record + "." + std::string(key));
    };
    Fields(each, out);
    return st;
  }
};

void writeEntry(jsonio::Writer& w, const autogenManifestEntry& e) {
  w.BeginObject();
  w.Key("source");
  w.String(e.Source);
  const auto text = [&w](std::string_view key, const std::string& v) {
    if (v.empty()) return;
    w.Key(key);
    w.String(v);
  };
  text("group", e.Group);
  text("subgroup", e.Subgroup);
  text("category", e.Category);
  text("model_stem", e.ModelStem);
  // A row id of 0 is written like no row id at all, so a stem such as "head0" leaves no trace of
  // its number in the entry.
  if (e.RowID != 0) {
    w.Key("row_id");
    w.Int(e.RowID);
  }
  w.EndObject();
}

base::Status readEntry(const Json& v, autogenManifestEntry& e) {
  if (v.is_null()) return {};
  if (!v.is_object()) return Fail(jsonio::TypeError(jsonio::KindWord(v), "topdata.autogenManifestEntry"));
  for (auto [key, out] : {std::pair{"source", &e.Source}, std::pair{"group", &e.Group},
                          std::pair{"subgroup", &e.Subgroup}, std::pair{"category", &e.Category},
                          std::pair{"model_stem", &e.ModelStem}}) {
    if (const Json* m = jsonio::Member(v, key)) {
      if (auto st = jsonio::GetString(*m, *out, std::string("autogenManifestEntry.") + key); !st) return st;
    }
  }
  if (const Json* m = jsonio::Member(v, "row_id")) return jsonio::GetInt64(*m, e.RowID, "autogenManifestEntry.row_id");
  return {};
}

// ---------------------------------------------------------------- derivation

bool endsWithMDL(std::string_view path) {
  return path.size() >= 4 && base::EqualFold(path.substr(path.size() - 4), ".mdl");
}

// The include patterns, read once per scan: each trimmed, "\\" read as
// "/", blanks dropped, and sorted into its form.
class includeMatcher {
 public:
  explicit includeMatcher(const std::vector<std::string>& patterns) {
    for (const auto& raw : patterns) {
      std::string p = base::path::Slashed(base::TrimSpace(raw));
      if (p.empty()) continue;
      if (p == "**/*.mdl") {
        forms_.push_back({Form::AnyModel, ""});
      } else if (auto dir = base::CutSuffix(p, "/**/*.mdl")) {
        forms_.push_back({Form::ModelBelow, std::string(*dir) + "/"});
      } else if (auto parent = base::CutSuffix(p, "/*.mdl")) {
        forms_.push_back({Form::ModelIn, std::string(*parent)});
      } else {
        // Wildcards mean nothing here: a lone "*.mdl" has no slash before it and matches only a
        // file of that literal name. The comparison heeds letter case, and the file need not be a
        // model.
        forms_.push_back({Form::Exact, std::move(p)});
      }
    }
  }

  // `path` with "/" separators.
  bool Matches(std::string_view path) const {
    const bool model = endsWithMDL(path);
    for (const auto& [form, text] : forms_) {
      switch (form) {
        case Form::AnyModel:
          if (model) return true;
          break;
        case Form::ModelBelow:
          if (model && path.starts_with(text)) return true;
          break;
        case Form::ModelIn: {
          const size_t slash = path.rfind('/');
          if (model && (slash == std::string_view::npos ? std::string_view() : path.substr(0, slash)) == text) {
            return true;
          }
          break;
        }
        case Form::Exact:
          if (path == text) return true;
          break;
      }
    }
    return false;
  }

 private:
  enum class Form { AnyModel, ModelBelow, ModelIn, Exact };
  std::vector<std::pair<Form, std::string>> forms_;
};

}  // namespace

// ---------------------------------------------------------------- manifest

base::Result<std::string> writeAutogenManifest(const autogenManifest& m) {
  std::string out;
  out.reserve(512 + m.Entries.size() * 224);
  jsonio::Writer w(out, 2);
  w.BeginObject();
  for (auto [key, value] : {std::pair{"id", &m.ID}, std::pair{"repo", &m.Repo}, std::pair{"ref", &m.Ref},
                            std::pair{"generated_at", &m.GeneratedAt}}) {
    w.Key(key);
    w.String(*value);
  }
  if (m.AccessoryVisualeffects) {
    w.Key("accessory_visualeffects");
    recordWriter(w).Value(*m.AccessoryVisualeffects);
  }
  w.Key("entries");
  if (m.Entries.empty()) {
    w.Null();  // as a list that was never filled
  } else {
    w.BeginArray();
    for (const auto& e : m.Entries) writeEntry(w, e);
    w.EndArray();
  }
  w.EndObject();
  // The writer keeps its own status, so it is asked once here instead of after each call, and on
  // failure the text is dropped.
  if (!w.ok()) return Fail(w.status().error());
  return out;
}

base::Result<autogenManifest> parseAutogenManifest(std::string_view json) {
  auto doc = jsonio::Parse(json);
  if (!doc) return Fail(doc.error());
  return autogenManifestFromJSON(*doc);
}

base::Result<autogenManifest> autogenManifestFromJSON(const nlohmann::json& doc) {
  autogenManifest m;
  if (doc.is_null()) return m;
  if (!doc.is_object()) return Fail(jsonio::TypeError(jsonio::KindWord(doc), "topdata.autogenManifest"));
  for (auto [key, out] : {std::pair{"id", &m.ID}, std::pair{"repo", &m.Repo}, std::pair{"ref", &m.Ref},
                          std::pair{"generated_at", &m.GeneratedAt}}) {
    if (const Json* v = jsonio::Member(doc, key)) {
      if (auto st = jsonio::GetString(*v, *out, std::string("autogenManifest.") + key); !st) return Fail(st.error());
    }
  }
  // An empty object still sets the optional, while null or a missing member leaves it unset, so
  // reading and writing again keeps the difference.
  if (const Json* v = jsonio::Member(doc, "accessory_visualeffects"); v && !v->is_null()) {
    project::AccessoryVisualeffectsConfig block;
    if (auto st = recordReader().Value(*v, block, "autogenManifest.accessory_visualeffects"); !st) {
      return Fail(st.error());
    }
    m.AccessoryVisualeffects = std::move(block);
  }
  if (const Json* v = jsonio::Member(doc, "entries"); v && !v->is_null()) {
    if (!v->is_array()) {
      return Fail(jsonio::TypeError(jsonio::KindWord(*v), "[]topdata.autogenManifestEntry", "autogenManifest.entries"));
    }
    m.Entries.resize(v->size());
    for (size_t i = 0; i < v->size(); ++i) {
      if (auto st = readEntry((*v)[i], m.Entries[i]); !st) return Fail(st.error());
    }
  }
  return m;
}

const base::Error& errAutogenManifestUnavailable() {
  static const base::Error kErr = base::Error::New("autogen manifest unavailable");
  return kErr;
}

base::Error unavailableAutogenManifest(const base::Error& cause) {
  return base::Error::Wrapping(errAutogenManifestUnavailable().text() + ": " + cause.text(),
                               {errAutogenManifestUnavailable(), cause});
}

bool isAutogenPartCategory(std::string_view name) {
  return std::find(kAutogenPartCategories.begin(), kAutogenPartCategories.end(), name) !=
         kAutogenPartCategories.end();
}

// ---------------------------------------------------------------- scan

bool matchesAutogenInclude(std::string_view rel, const std::vector<std::string>& patterns) {
  return includeMatcher(patterns).Matches(base::path::Slashed(rel));
}

// Steps back over the digits at the end: "pmh0_head012" gives "012" and so 12, while "head12a"
// gives nothing. A "-" before the digits is not read as a sign, and digits that ParseInt refuses
// give nothing too.
std::optional<int64_t> extractTrailingNumericSuffix(std::string_view text) {
  size_t start = text.size();
  while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
  if (start == text.size()) return std::nullopt;
  auto n = base::ParseInt(text.substr(start), 10, 64);
  if (!n) return std::nullopt;
  return *n;
}

namespace {

// Fills `e` from `path` (with "/" separators) unless the derive kind skips
// the file; the texts are made only for a file that yields an entry.
bool deriveInto(std::string_view path, std::string_view kind, std::string_view group_from, autogenManifestEntry& e) {
  const size_t slash = path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = base.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? base : base.substr(0, dot);
  if (kind == "trailing_numeric_suffix") {
    // The number is sought in the stem, since the extension would hide it, and before anything is
    // stored, so a skipped file leaves `e` untouched.
    auto row = extractTrailingNumericSuffix(stem);
    if (!row) return false;
    e.RowID = *row;
  } else if (kind != "model_stem") {
    // An unknown kind yields no entry for any file rather than an error.
    return false;
  }
  e.Source.assign(path);
  e.ModelStem.assign(stem);
  // For "head/human/male/a.mdl" the Group is "head", the Subgroup "human/male" and the Category
  // "male". In "head/a.mdl" the first slash is also the last, so only Group is set, and a bare
  // "a.mdl" sets none of them.
  if (group_from == "first_path_segment" && slash != std::string_view::npos) {
    const size_t first = path.find('/');
    e.Group.assign(path.substr(0, first));
    if (first != slash) {
      // Three or more segments: the middle ones, and the file's directory.
      e.Subgroup.assign(path.substr(first + 1, slash - first - 1));
      // The first slash lies before the last one here, so slash - 1 cannot wrap and the search
      // finds a slash. In "head/human/male/a.mdl" it stops at 10, and the characters from 11 up to
      // the slash at 15 are "male".
      const size_t parent = path.rfind('/', slash - 1);
      e.Category.assign(path.substr(parent + 1, slash - parent - 1));
    }
  }
  return true;
}

}  // namespace

std::optional<autogenManifestEntry> deriveAutogenManifestEntry(std::string_view rel, std::string_view kind,
                                                               std::string_view group_from) {
  autogenManifestEntry e;
  if (!deriveInto(base::path::Slashed(rel), kind, group_from, e)) return std::nullopt;
  return e;
}

// A root that does not exist gives an empty list, not an error, so a caller that needs entries has
// to test for that itself. Other stat failures and a root that is no directory are errors.
base::Result<std::vector<autogenManifestEntry>> scanConfiguredAutogenEntries(const std::string& root,
                                                                            const std::vector<std::string>& include,
                                                                            std::string_view kind,
                                                                            std::string_view group_from) {
  std::vector<autogenManifestEntry> entries;
  auto info = base::Stat(root);
  if (!info) {
    if (base::IsNotExist(info.error())) return entries;
    return Fail(Errorf("stat autogen override root %s: %w", root, info.error()));
  }
  if (!info->is_dir()) return Fail(Errorf("autogen override root %s is not a directory", root));

  // The walk names every entry as the clean root, "/" and the relative
  // path (no separator after a root of "/", none at all for ".").
  const std::string clean = base::path::Clean(root);
  // For "assets/parts", 12 characters, skip is 13, and "assets/parts/head/a.mdl" becomes
  // "head/a.mdl".
  const size_t skip = clean == "." ? 0 : clean == "/" ? 1 : clean.size() + 1;
  const includeMatcher matcher(include);
  // Lives outside the lambda because `rel` may become a view of it and must still point at live
  // text when deriveInto reads it.
  std::string backslashed;
  auto st = base::Walk(clean, [&](const std::string& path, const base::DirEntry* entry,
                                  const base::Error* err) -> base::Status {
    if (err != nullptr) return Fail(Errorf("scan autogen override %s: %w", root, *err));
    if (entry->is_dir() || path.size() <= skip) return {};
    std::string_view rel = std::string_view(path).substr(skip);
    if (rel.find('\\') != std::string_view::npos) rel = backslashed = base::path::Slashed(rel);
    if (!matcher.Matches(rel)) return {};
    if (!deriveInto(rel, kind, group_from, entries.emplace_back())) entries.pop_back();
    return {};
  });
  if (!st) return Fail(st.error());
  // The walk's order is the sources' order unless a name sorts before "/"
  // (as "a.b" before "a/x"): sort only then.
  const auto bySource = [](const autogenManifestEntry& a, const autogenManifestEntry& b) { return a.Source < b.Source; };
  if (!std::is_sorted(entries.begin(), entries.end(), bySource)) std::sort(entries.begin(), entries.end(), bySource);
  return entries;
}

// Runs the same scan as a producer, so the same tree and settings give the same entries on either
// side.
base::Result<std::vector<autogenManifestEntry>> scanLocalAutogenEntries(const std::string& dir,
                                                                       const project::AutogenConsumerConfig& consumer) {
  return scanConfiguredAutogenEntries(base::path::Join(dir, consumer.Root), consumer.Include, consumer.Derive.Kind,
                                      consumer.Derive.GroupFrom);
}

// ---------------------------------------------------------------- production

std::pair<std::string, std::string> autogenManifestSourceMetadata(const std::string& dir) {
  // Either text may come back empty: a failed git call or an origin that parseRepoSpec cannot read
  // is not reported, so a manifest can be made without them.
  std::string repo;
  if (auto origin = gitOutput(dir, {"remote", "get-url", "origin"})) {
    if (auto spec = parseRepoSpec(*origin)) repo = spec->Owner + "/" + spec->Repo;
  }
  std::string ref;
  if (auto head = gitOutput(dir, {"rev-parse", "HEAD"})) ref = std::move(*head);
  return {std::move(repo), std::move(ref)};
}

// Texts count only when not blank, except Delimiter, where even a single space makes the block
// count as configured.
bool autogenAccessoryVisualeffectsConfigConfigured(const project::AccessoryVisualeffectsConfig& c) {
  const auto set = [](const std::string& s) { return !base::IsBlank(s); };
  return !c.Groups.empty() || !c.StripModelPrefixes.empty() || !c.RowDefaults.empty() || !c.Delimiter.empty() ||
         set(c.GroupTokenSource) || set(c.CategoryFrom) || set(c.Case) || set(c.KeyFormat) || set(c.LabelFormat) ||
         set(c.ModelColumn);
}

int64_t autogenNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string formatAutogenTime(int64_t unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  // gmtime_r gives UTC whatever the local zone and fills the caller's own struct, so threads share
  // no buffer. tm_year counts from 1900 and tm_mon from 0, hence the additions below.
  struct tm tm {};
  gmtime_r(&t, &tm);
  return base::Sprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // The year is counted from March, which puts the leap day at its end, so January and February
  // belong to the year before. For 1970-01-01 that gives y 1969, era 4, yoe 369, doy 306 and doe
  // 135080, and 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2 ? 1 : 0;
  // Integer division cuts toward zero, so a negative year is shifted first to round down: January
  // of year 0 becomes y -1, which must fall in era -1 with yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // From March on, five months hold 153 days in a repeating pattern; the formula gives 0 days
  // before March, 31 before April and 61 before May.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01, where era 0
  // starts, and 1970-01-01.
  return era * 146097 + doe - 719468;
}

// The decimal number of exactly `n` digits at `text[pos]`.
std::optional<int64_t> digitsAt(std::string_view text, size_t pos, size_t n) {
  if (pos + n > text.size()) return std::nullopt;
  int64_t v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

bool leapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

// Takes a date, an upper-case "T", a time, an optional fraction and then "Z" or an offset such as
// "+02:00"; other forms give no value. The least length of 20 is the 19 characters up to the
// seconds and one for the zone, so text[19] can be read below.
std::optional<autogenTime> parseAutogenTime(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  auto year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
  auto hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2), second = digitsAt(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it serves as an index into kDays. February gets its extra day only
  // in a leap year: 2024-02-29 passes and 2023-02-29 does not.
  if (*month < 1 || *month > 12 || *day < 1) return std::nullopt;
  if (*day > kDays[*month - 1] + (*month == 2 && leapYear(*year) ? 1 : 0)) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  size_t pos = 19;
  int64_t fraction = 0;
  // The fraction is held in nanoseconds: ".25" adds 2 * 100000000 and 5 * 10000000, which is
  // 250000000. Digits after the ninth are accepted but add nothing, and a dot without digits is
  // refused.
  if (text[pos] == '.') {
    size_t end = ++pos;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == pos) return std::nullopt;
    int64_t scale = 100000000;
    for (size_t i = pos; i < end && scale > 0; ++i, scale /= 10) fraction += (text[i] - '0') * scale;
    pos = end;
  }
  int32_t offset = 0;
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else if (pos + 6 == text.size() && (text[pos] == '+' || text[pos] == '-') && text[pos + 3] == ':') {
    auto oh = digitsAt(text, pos + 1, 2), om = digitsAt(text, pos + 4, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    // Seconds east of UTC: "+02:30" gives 9000 and "-05:00" gives -18000.
    offset = static_cast<int32_t>((*oh * 60 + *om) * 60) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  // The clock reading is local to the offset, so subtracting the offset gives UTC: 12:00:00+02:00
  // is 10:00:00Z.
  const int64_t seconds = daysFromCivil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
  return autogenTime{seconds * 1000000000 + fraction, offset};
}

std::string formatAutogenTime(const autogenTime& t) {
  // Rounds down before 1970 as well: an NS of -1 must give second -1, which is 23:59:59 of the day
  // before, where plain division would give 0.
  const int64_t seconds = (t.NS >= 0 ? t.NS : t.NS - 999999999) / 1000000000;
  std::string out = formatAutogenTime(seconds + t.Offset);
  if (t.Offset == 0) return out;
  out.pop_back();  // the "Z"
  // The sign is printed on its own, so hours and minutes come from the absolute value: 9000 gives
  // 2 and 150 % 60 = 30, hence "+02:30".
  const int32_t abs = t.Offset < 0 ? -t.Offset : t.Offset;
  return out + base::Sprintf("%s%02d:%02d", t.Offset < 0 ? "-" : "+", abs / 3600, abs / 60 % 60);
}

base::Result<std::string> formatAutogenManifest(std::string repo, std::string ref,
                                                std::vector<autogenManifestEntry> entries,
                                                const project::AutogenProducerConfig& producer, int64_t now) {
  autogenManifest m;
  m.ID = producer.ID;
  m.Repo = std::move(repo);
  m.Ref = std::move(ref);
  m.GeneratedAt = formatAutogenTime(now);
  // Copied as written: the defaults the row generation merges in stay out.
  if (autogenAccessoryVisualeffectsConfigConfigured(producer.AccessoryVisualeffects)) {
    m.AccessoryVisualeffects = producer.AccessoryVisualeffects;
  }
  m.Entries = std::move(entries);
  return writeAutogenManifest(m);
}

base::Result<std::vector<ProducedAutogenManifest>> ProduceAutogenManifests(const project::Project& proj) {
  return ProduceAutogenManifests(proj, autogenNow);
}

// Works all or nothing: the first producer that fails ends the call, and the manifests made before
// it are dropped. The texts are returned with their target paths, not written here.
base::Result<std::vector<ProducedAutogenManifest>> ProduceAutogenManifests(const project::Project& proj,
                                                                           const AutogenClock& now) {
  std::vector<ProducedAutogenManifest> out;
  const auto& producers = proj.Config->Autogen.Producers;
  // Comes before the checks on the assets root, so a project without producers needs none.
  if (producers.empty()) return out;

  const std::string assets(base::TrimSpace(proj.AssetsDir()));
  if (assets.empty()) return Fail("autogen producers require paths.assets to be configured");
  auto info = base::Stat(assets);
  if (!info) return Fail(Errorf("stat assets root %s: %w", assets, info.error()));
  if (!info->is_dir()) return Fail(Errorf("assets root %s is not a directory", assets));

  // Asked once, of the project root rather than the assets directory, so the manifests of one run
  // carry the same repo and ref.
  auto [repo, ref] = autogenManifestSourceMetadata(proj.Root);
  out.reserve(producers.size());
  for (const auto& p : producers) {
    const std::string root = base::path::Join(assets, p.Root);
    auto entries = scanConfiguredAutogenEntries(root, p.Include, p.Derive.Kind, p.Derive.GroupFrom);
    if (!entries) return Fail(Errorf("scan autogen producer %s: %w", p.ID, entries.error()));
    // The scan takes a missing root as empty, so a mistyped Root ends up in this error.
    if (entries->empty()) return Fail(Errorf("autogen producer %s discovered no matching entries under %s", p.ID, root));
    // repo and ref are copied because the next producer needs them again, while the entries are
    // done with. The clock is read for each producer, so stamps within one run may differ; an
    // empty clock falls back to the system time.
    auto json = formatAutogenManifest(repo, ref, std::move(*entries), p, now ? now() : autogenNow());
    if (!json) return Fail(Errorf("format autogen producer %s manifest: %w", p.ID, json.error()));
    json->push_back('\n');
    out.push_back({p.ID, p.Manifest.AssetName, proj.AutogenManifestPath(p.Manifest.AssetName), std::move(*json)});
  }
  return out;
}

}  // namespace kilncraft::topdata
