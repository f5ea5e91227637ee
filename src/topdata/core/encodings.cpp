/*
 * Turns configured cell values (number lists, id lists and alignments) into the text a 2DA cell
 * holds. Input is first expanded to a flat list of range-checked integers and then written as
 * fixed-width hex, either packed into the cell or, for "external_hex_list", as rows of a sidecar
 * table, with the cell holding only the label of its rows. nativeSidecarCollector gathers those
 * tables while datasets are encoded, refuses names and labels that would collide, and writes them
 * in one go. Collectors can be filled separately through emptyLike and joined by absorb before
 * writeAll.
 */
#include "topdata/core/encodings.hpp"

#include <cmath>
#include <optional>
#include <utility>

#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/strconv.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "topdata/core/internal/value_encoders.hpp"
#include "topdata/core/row_metadata.hpp"
#include "topdata/core/table_2da.hpp"
#include "topdata/core/resolve.hpp"

namespace kilncraft::topdata {

namespace {

// A whole float as an integer.
std::optional<int64_t> wholeFloat(double f) {
  // The bounds lie just inside the int64 range (about 9.22e18), because casting a double beyond it
  // is undefined. Infinity and NaN are turned away first.
  if (!std::isfinite(f) || f != std::trunc(f) || f < -9.2e18 || f > 9.2e18) return std::nullopt;
  return static_cast<int64_t>(f);
}

// `value` as HexWidth upper-case hex digits.
void appendHex(std::string& out, int64_t value, int64_t width) {
  // The width is a minimum: 10 at width 3 gives "00A", but a value with more digits is written in
  // full. Callers that pack values must keep them within the width.
  out += base::Sprintf("%0*X", static_cast<int>(width), value);
}

// The first member of `obj` outside `allowed`, in byte order.
const std::string* unsupportedMember(const Value::Object& obj, std::initializer_list<std::string_view> allowed) {
  // A null result means that every member is allowed. The pointer refers into `obj` and is valid
  // only as long as that object.
  for (const auto& [name, _] : obj) {
    bool ok = false;
    for (std::string_view a : allowed) ok = ok || name == a;
    if (!ok) return &name.str();
  }
  return nullptr;
}

// The law-chaos or good-evil bits of one letter, or 0.
int64_t alignmentAxisValue(char32_t letter, bool lawChaos) {
  // N gives bit 1 on both axes, so neutral on one axis combines with the other letter: LN is 2 | 1
  // = 3 and NG is 1 | 8 = 9, while NN is 1 | 1 = 1, the same as TN.
  if (lawChaos) {
    switch (letter) {
      case 'L': return 2;
      case 'N': return 1;
      case 'C': return 4;
      default: return 0;
    }
  }
  switch (letter) {
    case 'G': return 8;
    case 'N': return 1;
    case 'E': return 16;
    default: return 0;
  }
}

// The set-mask bit of an exact alignment, or 0.
int64_t alignmentSetBit(int64_t value) {
  // Only the nine exact combinations have a bit. Other unions of axis bits, such as 6 for law and
  // chaos together, yield 0, which encodeConfiguredAlignmentSetMask reports as an error.
  switch (value) {
    case 10: return 1;    // LG
    case 3: return 2;     // LN
    case 18: return 4;    // LE
    case 9: return 8;     // NG
    case 1: return 16;    // TN
    case 17: return 32;   // NE
    case 12: return 64;   // CG
    case 5: return 128;   // CN
    case 20: return 256;  // CE
    default: return 0;
  }
}

}  // namespace

// 511 is the union of the nine bits of alignmentSetBit, and three hex digits are enough to write
// it (0x1FF).
valueEncodingConfig builtinAlignmentSetEncoding() { return {"", "", "alignment_set_mask", 0, 511, 3}; }
// 65535 is the largest value that four hex digits hold.
valueEncodingConfig builtinIDListEncoding() { return {"", "", "id_hex_list", 0, 65535, 4}; }

// Writes the values back to back behind a single "0x": 1 and 255 at width 4 give "0x000100FF".
// Nothing separates them, so a reader can split the text only by the fixed width. An empty list
// gives empty text, not a bare "0x".
std::string formatConfiguredPackedHexList(const std::vector<int64_t>& values, const valueEncodingConfig& config) {
  if (values.empty()) return {};
  std::string out = "0x";
  out.reserve(2 + values.size() * static_cast<size_t>(std::max<int64_t>(config.HexWidth, 1)));
  for (int64_t v : values) appendHex(out, v, config.HexWidth);
  return out;
}

base::Result<int64_t> parseConfiguredListValue(const Value& value, const valueEncodingConfig& config) {
  int64_t n = 0;
  if (value.isInt()) {
    n = value.integer();
  } else if (value.isFloat()) {
    auto whole = wholeFloat(value.number());
    if (!whole) return base::Fail(base::Errorf("list value %s must be an integer", goValueText(value)));
    n = *whole;
  } else if (value.isString()) {
    auto parsed = base::ParseInt(base::TrimSpace(value.str()), 10, 64);
    if (!parsed) return base::Fail(base::Errorf("list value %q must be numeric", value.str()));
    n = *parsed;
  } else {
    return base::Fail(base::Errorf("list value %s must be numeric", goValueText(value)));
  }
  if (n < config.Min || n > config.Max) {
    return base::Fail(base::Errorf("value %d outside range %d-%d", n, config.Min, config.Max));
  }
  return n;
}

// Gives one value for a plain item and the inclusive run for a range object: {"range": [3, 6]}
// becomes 3, 4, 5, 6. Both ends pass the bounds of `config`, so the run in between lies within
// them too.
base::Result<std::vector<int64_t>> expandConfiguredValueListItem(const Value& item, const valueEncodingConfig& config) {
  if (!item.isObject()) {
    auto v = parseConfiguredListValue(item, config);
    if (!v) return base::Fail(v.error());
    return std::vector<int64_t>{*v};
  }
  const Value::Object& obj = item.object();
  const Value* range = findMember(obj, "range");
  // "range" is looked up before the member count is checked, so an object without it gets the more
  // helpful message.
  if (range == nullptr) return base::Fail("list object item must contain range");
  if (obj.size() != 1) return base::Fail("range item contains unsupported keys");
  if (!range->isList() || range->list().size() != 2) return base::Fail("range must be an array with two values");
  auto low = parseConfiguredListValue(range->list()[0], config);
  if (!low) return base::Fail(low.error());
  auto high = parseConfiguredListValue(range->list()[1], config);
  if (!high) return base::Fail(high.error());
  // Equal ends are fine and give a single value; a reversed pair is an error and is not swapped.
  if (*high < *low) return base::Fail(base::Errorf("range %d-%d ends before it starts", *low, *high));
  std::vector<int64_t> out;
  out.reserve(static_cast<size_t>(*high - *low + 1));
  for (int64_t v = *low; v <= *high; ++v) out.push_back(v);
  return out;
}

// Lists the values from min to max that "values" does not name, in ascending order: min 1, max 5
// and values [2, {"range": [4, 5]}] leave 1 and 3. Without min or max the bound of `config`
// applies. "values" is required, though it may be an empty array, which leaves the whole range.
base::Result<std::vector<int64_t>> expandConfiguredValueAllExcept(const Value& value,
                                                                  const valueEncodingConfig& config) {
  if (!value.isObject()) return base::Fail("all_except must be an object");
  const Value::Object& obj = value.object();
  if (const std::string* bad = unsupportedMember(obj, {"min", "max", "values"})) {
    return base::Fail(base::Errorf("all_except contains unsupported key %q", *bad));
  }
  int64_t low = config.Min;
  int64_t high = config.Max;
  if (const Value* v = findMember(obj, "min")) {
    auto n = parseConfiguredListValue(*v, config);
    if (!n) return base::Fail(base::Errorf("all_except min: %w", n.error()));
    low = *n;
  }
  if (const Value* v = findMember(obj, "max")) {
    auto n = parseConfiguredListValue(*v, config);
    if (!n) return base::Fail(base::Errorf("all_except max: %w", n.error()));
    high = *n;
  }
  if (high < low) return base::Fail(base::Errorf("all_except max %d is less than min %d", high, low));
  const Value* values = findMember(obj, "values");
  if (values == nullptr || !values->isList()) return base::Fail("all_except values must be an array");
  // One flag per value of the range, at index v - low. Naming a value twice is harmless, and the
  // result comes out sorted whatever the order of "values".
  std::vector<bool> excluded(static_cast<size_t>(high - low + 1), false);
  for (const Value& item : values->list()) {
    auto expanded = expandConfiguredValueListItem(item, config);
    if (!expanded) return base::Fail(expanded.error());
    for (int64_t v : *expanded) {
      // An item may pass the bounds of `config` and still lie outside the narrower min and max. It
      // has to be refused before it is used as an index.
      if (v < low || v > high) {
        return base::Fail(base::Errorf("value %d outside all_except range %d-%d", v, low, high));
      }
      excluded[static_cast<size_t>(v - low)] = true;
    }
  }
  std::vector<int64_t> out;
  for (int64_t v = low; v <= high; ++v) {
    if (!excluded[static_cast<size_t>(v - low)]) out.push_back(v);
  }
  return out;
}

// Takes exactly one of the two forms. "list" keeps the written order and any duplicates, with
// ranges expanded in place: [7, {"range": [1, 3]}, 7] gives 7, 1, 2, 3, 7.
base::Result<std::vector<int64_t>> expandConfiguredValueListValues(const Value::Object& object,
                                                                   const valueEncodingConfig& config) {
  const Value* list = findMember(object, "list");
  const Value* allExcept = findMember(object, "all_except");
  if (list != nullptr && allExcept != nullptr) {
    return base::Fail("list encoding object cannot contain both list and all_except");
  }
  if (const std::string* bad = unsupportedMember(object, {"list", "all_except"})) {
    return base::Fail(base::Errorf("list encoding object contains unsupported key %q", *bad));
  }
  if (allExcept != nullptr) return expandConfiguredValueAllExcept(*allExcept, config);
  // Also the answer for an object with neither member.
  if (list == nullptr || !list->isList()) return base::Fail("list must be an array");
  std::vector<int64_t> out;
  for (const Value& item : list->list()) {
    auto expanded = expandConfiguredValueListItem(item, config);
    if (!expanded) return base::Fail(expanded.error());
    out.insert(out.end(), expanded->begin(), expanded->end());
  }
  return out;
}

// Resolves one entry to a number: {"id": x} is unwrapped by calling itself on x, text with a ":"
// is looked up in `keyToID`, and everything else is read as a plain number.
base::Result<int64_t> parseConfiguredIDListValue(const Value& value, const valueEncodingConfig& config,
                                                 const lockData& keyToID) {
  if (value.isObject()) {
    if (const std::string* bad = unsupportedMember(value.object(), {"id"})) {
      return base::Fail(base::Errorf("id list item contains unsupported key %q", *bad));
    }
    const Value* id = value.find("id");
    if (id == nullptr) return base::Fail("id list item must contain id");
    return parseConfiguredIDListValue(*id, config, keyToID);
  }
  if (value.isString()) {
    std::string_view text = base::TrimSpace(value.str());
    if (text.empty()) return base::Fail("id list value must not be empty");
    // The colon decides between key and number, so a name without one is never looked up and fails
    // as not numeric.
    if (text.find(':') == std::string_view::npos) return parseConfiguredListValue(value, config);
    auto it = keyToID.find(std::string(text));
    if (it == keyToID.end()) return base::Fail(base::Errorf("unknown key reference: %s", text));
    // The id found goes through the same bounds check as a written number, as it too must fit the
    // configured range.
    return parseConfiguredListValue(Value(it->second), config);
  }
  return parseConfiguredListValue(value, config);
}

// Keeps the order of "ids": [1, "a:b"] with "a:b" locked to 12 gives "0x0001000C" at width 4. One
// bad entry fails the whole cell.
base::Result<std::string> encodeConfiguredIDHexList(const Value::Object& object, const valueEncodingConfig& config,
                                                    const lockData& keyToID) {
  if (config.Mode != "id_hex_list") {
    return base::Fail(base::Errorf("unsupported value encoding mode %q", config.Mode));
  }
  if (const std::string* bad = unsupportedMember(object, {"ids"})) {
    return base::Fail(base::Errorf("id list object contains unsupported key %q", *bad));
  }
  const Value* ids = findMember(object, "ids");
  if (ids == nullptr || !ids->isList()) return base::Fail("ids must be an array");
  std::vector<int64_t> values;
  values.reserve(ids->list().size());
  for (const Value& item : ids->list()) {
    auto id = parseConfiguredIDListValue(item, config, keyToID);
    if (!id) return base::Fail(id.error());
    values.push_back(*id);
  }
  return formatConfiguredPackedHexList(values, config);
}

base::Result<int64_t> validateConfiguredAlignmentNumeric(int64_t value) {
  // 31 is the union of the axis bits 1, 2, 4, 8 and 16. Mixed sets of bits pass here; only the set
  // mask insists on exact alignments.
  if (value < 0 || value > 31) return base::Fail(base::Errorf("alignment value %d outside range 0-31", value));
  return value;
}

// Reads one alignment as its axis bits. Numbers are taken as the bits themselves; text is a "0x"
// number or a two-letter code in either case, such as "le", which gives 2 | 16 = 18.
base::Result<int64_t> parseConfiguredAlignmentValue(const Value& value) {
  if (value.isInt()) return validateConfiguredAlignmentNumeric(value.integer());
  if (value.isFloat()) {
    auto whole = wholeFloat(value.number());
    if (!whole) return base::Fail(base::Errorf("alignment value %s must be an integer", goValueText(value)));
    return validateConfiguredAlignmentNumeric(*whole);
  }
  if (!value.isString()) {
    return base::Fail(base::Errorf("alignment value %s must be a two-letter code or integer", goValueText(value)));
  }
  std::string_view text = base::TrimSpace(value.str());
  // Blank text means no alignment, the same as zero.
  if (text.empty() || text == "0" || base::EqualFold(text, "0x00")) return int64_t{0};
  // A number written as text needs this prefix: "0x0A" is 10, whereas "10" goes on to be read as
  // two letters and fails at the first.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    auto n = base::ParseInt(text.substr(2), 16, 64);
    if (!n) {
      return base::Fail(base::Errorf("alignment value %q must be a two-letter code or hex value", value.str()));
    }
    return validateConfiguredAlignmentNumeric(*n);
  }
  std::string upper = base::ToUpper(text);
  // Must come before the letters are split, since "T" is on neither axis.
  if (upper == "TN") return int64_t{1};
  // Counts characters, not bytes, so one two-byte letter does not pass as a pair; the error
  // messages below likewise quote whole letters.
  if (base::utf8::RuneCount(upper) != 2) {
    return base::Fail(base::Errorf("alignment code %q must use two letters", value.str()));
  }
  const base::utf8::Decoded first = base::utf8::Decode(upper);
  const std::string_view second = std::string_view(upper).substr(static_cast<size_t>(first.width));
  int64_t lawChaos = alignmentAxisValue(first.rune, true);
  if (lawChaos == 0) {
    return base::Fail(base::Errorf("alignment code %q has invalid law-chaos letter %q", value.str(),
                                   std::string_view(upper).substr(0, static_cast<size_t>(first.width))));
  }
  int64_t goodEvil = alignmentAxisValue(base::utf8::Decode(second).rune, false);
  if (goodEvil == 0) {
    return base::Fail(base::Errorf("alignment code %q has invalid good-evil letter %q", value.str(), second));
  }
  return lawChaos | goodEvil;
}

// Accepts the forms an alignment cell may take: null, an array, comma-separated text, an object
// wrapping one of these, or a single number. The result has at least one element, since missing or
// empty input gives a 0.
base::Result<std::vector<int64_t>> expandConfiguredAlignmentList(const Value& value) {
  if (isNullLike(&value)) return std::vector<int64_t>{0};
  // Generic so that it serves both array values and pieces of split text; each item is made a
  // Value first.
  auto parseAll = [](const auto& items) -> base::Result<std::vector<int64_t>> {
    std::vector<int64_t> out;
    for (const auto& item : items) {
      auto v = parseConfiguredAlignmentValue(Value(item));
      if (!v) return base::Fail(v.error());
      out.push_back(*v);
    }
    if (out.empty()) out.push_back(0);
    return out;
  };
  if (value.isList()) return parseAll(value.list());
  if (value.isString()) {
    std::string_view text = base::TrimSpace(value.str());
    if (text.empty()) return std::vector<int64_t>{0};
    if (text.find(',') == std::string_view::npos) return parseAll(std::vector<std::string_view>{text});
    // Each piece is trimmed and parsed separately, so "LG, CE" gives 10 and 20, and an empty piece
    // between two commas gives a 0.
    return parseAll(base::Split(text, ","));
  }
  if (value.isObject()) {
    const Value* alignments = value.find("alignments");
    const Value* list = value.find("list");
    if (alignments != nullptr && list != nullptr) {
      return base::Fail("alignment list object cannot contain both alignments and list");
    }
    if (const std::string* bad = unsupportedMember(value.object(), {"alignments", "list"})) {
      return base::Fail(base::Errorf("alignment list object contains unsupported key %q", *bad));
    }
    const Value* inner = alignments != nullptr ? alignments : list;
    if (inner == nullptr) return std::vector<int64_t>{0};
    // The inner value may take any of the accepted forms, a further object included.
    return expandConfiguredAlignmentList(*inner);
  }
  auto v = parseConfiguredAlignmentValue(value);
  if (!v) return base::Fail(v.error());
  return std::vector<int64_t>{*v};
}

// Writes the axis bits of each alignment in order, duplicates included: "LG, CE" at width 2 gives
// "0x0A14". Missing input gives a single zero of the configured width.
base::Result<std::string> encodeConfiguredAlignmentHexList(const Value& value, const valueEncodingConfig& config) {
  auto values = expandConfiguredAlignmentList(value);
  if (!values) return base::Fail(values.error());
  // A value wider than the column would shift every value after it.
  if (config.HexWidth < 16) {
    // Four bits per digit: width 1 has the limit 16, so LG (10) fits and LE (18) does not. The
    // test above keeps the shift at 60 or less, because shifting an int64 by 64 is undefined, and
    // 16 digits hold any value anyway.
    const int64_t limit = int64_t{1} << (4 * std::max<int64_t>(config.HexWidth, 0));
    for (int64_t v : *values) {
      if (v >= limit) return base::Fail(base::Errorf("value %d does not fit in hex_width %d", v, config.HexWidth));
    }
  }
  return formatConfiguredPackedHexList(*values, config);
}

// Joins the alignments into one number with a bit for each: "LG, CE" gives 1 | 256 = 257, written
// "0x101" at width 3. Order and duplicates make no difference.
base::Result<std::string> encodeConfiguredAlignmentSetMask(const Value& value, const valueEncodingConfig& config) {
  auto values = expandConfiguredAlignmentList(value);
  if (!values) return base::Fail(values.error());
  int64_t mask = 0;
  for (int64_t v : *values) {
    // Zero stands for no alignment and adds no bit, so an empty cell yields a mask of 0.
    if (v == 0) continue;
    int64_t bit = alignmentSetBit(v);
    if (bit == 0) return base::Fail(base::Errorf("alignment value 0x%02X is not a supported exact alignment", v));
    mask |= bit;
  }
  // The bounds apply to the finished mask, not to the single alignments.
  auto checked = parseConfiguredListValue(Value(mask), config);
  if (!checked) return base::Fail(checked.error());
  std::string out = "0x";
  appendHex(out, mask, config.HexWidth);
  return out;
}

// Reduces text to lower-case ASCII letters and digits, with one "_" for each run of other
// characters: " Foo--Bar! " becomes "foo_bar". The result is empty if no letter or digit is left.
std::string normalizeSidecarToken(std::string_view text) {
  std::string lowered = base::ToLower(base::TrimSpace(text));
  std::string out;
  out.reserve(lowered.size());
  bool gap = false;
  for (char c : lowered) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      // The "_" is written only once another kept character follows, so none appears at either
      // end.
      if (gap && !out.empty()) out.push_back('_');
      gap = false;
      out.push_back(c);
    } else {
      gap = true;
    }
  }
  return out;
}

// Shortens a column name to its first letter, its digits and the capitals directly behind a
// lower-case letter or digit: "SpellLevel2" becomes "sl2". In a run of capitals only the first can
// count, so "ABCDef" gives "a".
std::string sidecarTokenAcronym(std::string_view column) {
  std::string out;
  bool afterLowerOrDigit = false;
  for (char c : base::TrimSpace(column)) {
    if (c >= 'A' && c <= 'Z') {
      if (out.empty() || afterLowerOrDigit) out.push_back(static_cast<char>(c - 'A' + 'a'));
      afterLowerOrDigit = false;
    } else if (c >= 'a' && c <= 'z') {
      if (out.empty()) out.push_back(c);
      afterLowerOrDigit = true;
    } else if (c >= '0' && c <= '9') {
      out.push_back(c);
      afterLowerOrDigit = true;
    } else {
      afterLowerOrDigit = false;
    }
  }
  return out;
}

std::string stableShortHash(std::string_view text) {
  // Unsigned arithmetic wraps at 32 bits, which makes the result the same on every platform. Only
  // the low 16 bits are kept, as four hex digits. Another start value or multiplier would rename
  // the sidecar tables whose names carry this hash.
  uint32_t h = 0x811C9DC5u;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x01000193u;
  }
  return base::Sprintf("%04x", h & 0xFFFFu);
}

// Tries three names in turn, each with a stem of at most 16 characters: stem and acronym, stem and
// whole column, then a cut name with a hash. For the stem "spells" and the column "SpellLevel" the
// first gives "spells_sl.2da".
std::string sidecarOutputName(std::string_view outputName, std::string_view column) {
  constexpr size_t kMaxStem = 16;
  const std::string stem = normalizeSidecarToken(outputStem(outputName));
  const std::string acronym = sidecarTokenAcronym(column);
  if (!acronym.empty() && stem.size() + 1 + acronym.size() <= kMaxStem) return stem + "_" + acronym + ".2da";
  std::string full = stem + "_";
  full.append(column);
  const std::string longName = normalizeSidecarToken(full);
  if (longName.size() <= kMaxStem) return longName + ".2da";
  // 11 characters, a "_" and 4 hash digits make exactly 16. The hash covers the uncut name, so
  // names that share their first 11 characters usually still differ.
  return longName.substr(0, 11) + "_" + stableShortHash(longName) + ".2da";
}

// Gives the label of a row: the part of its key behind the last colon ("x:Two Words" gives
// "two_words"), or without a key the dataset name and the id ("a/b" and 7 give "a_b_7"). Empty
// when the row has neither, or when nothing of the key survives normalizing.
std::string sidecarRowReference(std::string_view datasetName, const Value::Object& row) {
  if (const Value* key = findMember(row, "key"); key != nullptr && key->isString() && !key->str().empty()) {
    std::string_view k = key->str();
    size_t colon = k.rfind(':');
    // A colon at the very end has no part behind it, so the whole key is used.
    if (colon != std::string_view::npos && colon + 1 < k.size()) k = k.substr(colon + 1);
    return normalizeSidecarToken(k);
  }
  if (const Value* id = findMember(row, "id"); id != nullptr && id->isInt()) {
    return normalizeSidecarToken(datasetName) + "_" + std::to_string(id->integer());
  }
  return {};
}

nativeSidecarCollector newNativeSidecarCollector(const std::map<std::string, std::string>& outputs) {
  nativeSidecarCollector c;
  // Names are stored in lower case because addExternalHexList looks them up that way, so tables
  // differing only in case count as the same file. Of two such outputs the first is kept.
  for (const auto& [output, dataset] : outputs) c.outputs_.try_emplace(base::ToLower(output), dataset);
  return c;
}

// Adds the values of one cell as rows of the column's sidecar table and returns the label that the
// cell holds instead. The three collision checks come before any change, and a value out of bounds
// leaves the collector as it was.
base::Result<std::string> nativeSidecarCollector::addExternalHexList(const nativeDataset& dataset,
                                                                     const Value::Object& row, std::string_view field,
                                                                     const std::vector<int64_t>& values,
                                                                     const valueEncodingConfig& config) {
  std::string label = sidecarRowReference(dataset.Name, row);
  if (label.empty()) return base::Fail(base::Errorf("field %s: external hex list requires row id or key", field));
  const std::string table = sidecarOutputName(dataset.OutputName, field);
  if (auto out = outputs_.find(base::ToLower(table)); out != outputs_.end()) {
    return base::Fail(base::Errorf("sidecar %s: the same name as the 2DA output of dataset %s", table, out->second));
  }
  // One table serves one column of one output. Shortened names can coincide, and the rows of two
  // columns would then be mixed under the same labels.
  if (auto src = sources_.find(table);
      src != sources_.end() && (src->second.output != dataset.OutputName || !base::EqualFold(src->second.column, field))) {
    return base::Fail(
        base::Errorf("sidecar %s: already used by %s column %s", table, src->second.dataset, src->second.column));
  }
  const std::string identity = rowIdentity(dataset.Name, row);
  if (auto tl = labels_.find(table); tl != labels_.end()) {
    // The same row may come back under its label and add more rows; another row with that label
    // would make the two lists indistinguishable.
    if (auto owner = tl->second.find(label); owner != tl->second.end() && owner->second != identity) {
      return base::Fail(
          base::Errorf("sidecar %s: label %q is used by both %s and %s", table, label, owner->second, identity));
    }
  }
  // Noted before operator[] creates the entry, so that a failure below removes a table this call
  // has just created but not one with earlier rows.
  const bool existed = tables_.contains(table);
  rows& existing = tables_[table];
  rows added;
  added.reserve(values.size());
  for (int64_t v : values) {
    auto checked = parseConfiguredListValue(Value(v), config);
    if (!checked) {
      if (!existed) tables_.erase(table);
      return base::Fail(checked.error());
    }
    std::string hex = "0x";
    appendHex(hex, *checked, config.HexWidth);
    // Ids continue the table: with 3 rows present, two new values get 3 and 4. `existing` does not
    // grow until the loop is done, so the sum of both sizes is the next free id.
    added.push_back(Value::Object{{"id", static_cast<int64_t>(existing.size() + added.size())},
                                  {"Label", label},
                                  {"Value", std::move(hex)}});
  }
  existing.insert(existing.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  // try_emplace leaves the entries of earlier calls alone; the checks above have shown that they
  // agree with this one.
  sources_.try_emplace(table, source{dataset.OutputName, std::string(field), dataset.Name});
  labels_[table].try_emplace(label, identity);
  return label;
}

// Keeps only the known output names, so a second collector applies the same collision check from
// the start without sharing rows.
nativeSidecarCollector nativeSidecarCollector::emptyLike() const {
  nativeSidecarCollector c;
  c.outputs_ = outputs_;
  return c;
}

// Takes over the tables of `other`, or returns false and changes neither side if a table name
// occurs in both. Such tables cannot simply be joined, as each numbers its rows from 0.
bool nativeSidecarCollector::absorb(nativeSidecarCollector&& other) {
  for (const auto& [name, _] : other.tables_) {
    if (tables_.contains(name)) return false;
  }
  tables_.merge(other.tables_);
  // Sources and labels are keyed by table name and recorded along with the rows, so their names do
  // not clash either once the tables have passed.
  sources_.merge(other.sources_);
  labels_.merge(other.labels_);
  return true;
}

// Writes one file per table into `dir` and stops at the first failure; files written before it
// stay. The rows are copied, so the collector is unchanged.
base::Status nativeSidecarCollector::writeAll(const std::string& dir, int held) const {
  for (const auto& [name, rs] : tables_) {
    Value::List list;
    list.reserve(rs.size());
    for (const auto& r : rs) list.emplace_back(r);
    table2DA t{Value::List{"Label", "Value"}, Value(std::move(list))};
    if (auto st = write2DA(t, base::path::Join(dir, name), false, -1, held); !st) return st;
  }
  return {};
}

base::Result<std::string> addExternalHexList(nativeSidecarCollector* collector, const nativeDataset& dataset,
                                             const Value::Object& row, std::string_view field,
                                             const std::vector<int64_t>& values, const valueEncodingConfig& config) {
  // Callers may pass null where no sidecar is expected; it becomes an error only when a column
  // asks for one.
  if (collector == nullptr) return base::Fail("external hex list sidecar collector is not available");
  return collector->addExternalHexList(dataset, row, field, values, config);
}

// Returns the text of the cell: the packed hex itself, or the label of the rows put into a
// sidecar. `sidecars` is used only for "external_hex_list" and may be null for the packed mode.
base::Result<std::string> encodeConfiguredValueList(const nativeDataset& dataset, const Value::Object& row,
                                                    std::string_view field, const Value::Object& object,
                                                    const valueEncodingConfig& config,
                                                    nativeSidecarCollector* sidecars) {
  std::string_view mode = config.Mode;
  if (mode != "packed_hex_list" && mode != "external_hex_list") {
    return base::Fail(base::Errorf("unsupported value encoding mode %q", config.Mode));
  }
  auto values = expandConfiguredValueListValues(object, config);
  if (!values) return base::Fail(values.error());
  if (mode == "external_hex_list") return addExternalHexList(sidecars, dataset, row, field, *values, config);
  return formatConfiguredPackedHexList(*values, config);
}

}  // namespace kilncraft::topdata
