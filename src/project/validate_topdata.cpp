// Checks of the topdata value rules (encodings, defaults, row generation, row
// extensions) and of the feats injected into class feat tables.
#include <set>
#include <string>

#include "base/format.hpp"
#include "base/strconv.hpp"
#include "base/text.hpp"
#include "project/internal.hpp"
#include "project/validate.hpp"

namespace kilncraft::project {

using base::Errorf;
using detail::BackslashToSlash;
using detail::Trimmed;

namespace {

// The key that makes two dataset/column rules the same rule.
std::string datasetColumnKey(std::string_view dataset, std::string_view column) {
  // The dataset keeps its case but has its backslashes turned to slashes, so "classes\feat" and
  // "classes/feat" give the same key.
  std::string key = BackslashToSlash(Trimmed(dataset));
  // The NUL separator keeps the two parts apart; without it "ab" with "c" and "a" with "bc" would
  // build the same key.
  key.push_back('\0');
  key += base::ToLower(base::TrimSpace(column));
  return key;
}

// An optional sign and one or more digits within the signed 64-bit range
// (base::ParseInt(s, 10, 64) succeeds).
bool isDecimalInteger(std::string_view s) {
  // The parsed number is not used; only whether the scan reports a fault matters.
  int64_t v = 0;
  return base::ScanInt(s, 10, 64, v) == base::NumFault::None;
}

}  // namespace

// Multiplies step by step without an overflow check, so the caller must bound the exponent. An
// exponent of zero or less gives 1.
int64_t intPow(int64_t base, int64_t exp) {
  int64_t out = 1;
  for (int64_t i = 0; i < exp; ++i) out *= base;
  return out;
}

// Gathers the findings of each encoding rule in list order, so one rule may appear several times.
// Blank fields are reported and still enter the duplicate key, which makes a second fully blank
// rule a duplicate as well.
Findings validateTopDataValueEncodings(const std::vector<TopDataValueEncodingConfig>& encodings) {
  Findings out;
  std::set<std::string> seen;
  for (size_t i = 0; i < encodings.size(); ++i) {
    const auto& e = encodings[i];
    const std::string p = base::Sprintf("topdata.value_encodings[%d]", i);
    if (base::IsBlank(e.Dataset)) out.push_back(Errorf("%s.dataset is required", p));
    if (base::IsBlank(e.Column)) out.push_back(Errorf("%s.column is required", p));
    // The mode is matched after trimming but with its case kept, and an empty one is refused as
    // unsupported.
    const std::string mode = Trimmed(e.Mode);
    if (mode != "id_hex_list" && mode != "packed_hex_list" && mode != "external_hex_list" &&
        mode != "alignment_hex_list" && mode != "alignment_set_mask") {
      out.push_back(Errorf("%s.mode %q is not supported", p, e.Mode));
    }
    if (e.Min < 0) out.push_back(Errorf("%s.min must be zero or greater", p));
    if (e.Max < e.Min) out.push_back(Errorf("%s.max must be greater than or equal to min", p));
    // A width of n digits holds values below 16 to the power n: width 2 gives 256, so a max of 255
    // fits and 256 does not. Widths of 16 and more skip the power, which would overflow int64_t,
    // and lose nothing, as any non-negative max fits in them; the largest power computed is 16^15,
    // or 2^60.
    if (e.HexWidth <= 0) {
      out.push_back(Errorf("%s.hex_width must be greater than zero", p));
    } else if (e.HexWidth < 16 && e.Max >= intPow(16, e.HexWidth)) {
      out.push_back(Errorf("%s.max does not fit in hex_width %d", p, e.HexWidth));
    }
    if (!seen.insert(datasetColumnKey(e.Dataset, e.Column)).second) {
      out.push_back(Errorf("%s duplicates an earlier dataset/column encoding", p));
    }
  }
  return out;
}

// Uses the same dataset/column key as the encodings but a set of its own, so a column may have
// both an encoding and a default.
Findings validateTopDataValueDefaults(const std::vector<TopDataValueDefaultConfig>& defaults) {
  Findings out;
  std::set<std::string> seen;
  for (size_t i = 0; i < defaults.size(); ++i) {
    const auto& d = defaults[i];
    const std::string p = base::Sprintf("topdata.value_defaults[%d]", i);
    if (base::IsBlank(d.Dataset)) out.push_back(Errorf("%s.dataset is required", p));
    if (base::IsBlank(d.Column)) out.push_back(Errorf("%s.column is required", p));
    if (!seen.insert(datasetColumnKey(d.Dataset, d.Column)).second) {
      out.push_back(Errorf("%s duplicates an earlier dataset/column default", p));
    }
    // The value becomes a 2DA cell (or the numbers inside one): a number the
    // cell would show as another value is refused as the file wrote it.
    for (const NumberAsWritten& n : d.NumbersAsWritten) {
      // n.At is appended straight after ".value", so the message points at the number's place
      // inside the value.
      if (const base::NumberLoss loss = base::JudgeNumberText(n.Text, n.Float); loss != base::NumberLoss::None) {
        out.push_back(base::NumberLossError(p + ".value" + n.At, n.Text, loss));
      }
    }
  }
  return out;
}

// A rule is addressed by dataset or, when that is blank, by namespace; one of the two is enough.
Findings validateTopDataRowGeneration(const std::vector<TopDataRowGenerationConfig>& rules) {
  Findings out;
  std::set<std::string> seen;
  for (size_t i = 0; i < rules.size(); ++i) {
    const auto& r = rules[i];
    const std::string p = base::Sprintf("topdata.row_generation[%d]", i);
    if (base::IsBlank(r.Dataset) && base::IsBlank(r.Namespace)) out.push_back(Errorf("%s.dataset is required", p));
    const std::string mode = Trimmed(r.Mode);
    // An empty mode is accepted here, unlike in the encodings and row extensions.
    if (!mode.empty() && mode != "after_base" && mode != "first_null_row") {
      out.push_back(Errorf("%s.mode %q is not supported", p, r.Mode));
    }
    if (r.MinimumRow < 0) out.push_back(Errorf("%s.minimum_row must be zero or greater", p));
    // Dataset and namespace share one set of keys: a rule with dataset "feat" and a later one with
    // just namespace "feat" are reported as duplicates. Case is kept.
    const std::string key = BackslashToSlash(base::IsBlank(r.Dataset) ? Trimmed(r.Namespace) : Trimmed(r.Dataset));
    if (!seen.insert(key).second) out.push_back(Errorf("%s duplicates an earlier dataset row generation rule", p));
  }
  return out;
}

// Each dataset may have one extension rule, whatever its level column, since the key is built from
// the dataset alone.
Findings validateTopDataRowExtensions(const std::vector<TopDataRowExtensionConfig>& rules) {
  Findings out;
  std::set<std::string> seen;
  for (size_t i = 0; i < rules.size(); ++i) {
    const auto& r = rules[i];
    const std::string p = base::Sprintf("topdata.row_extensions[%d]", i);
    if (base::IsBlank(r.Dataset)) out.push_back(Errorf("%s.dataset is required", p));
    // The mode has to be given: a blank one fails this comparison too.
    if (Trimmed(r.Mode) != "repeat_last") out.push_back(Errorf("%s.mode %q is not supported", p, r.Mode));
    if (base::IsBlank(r.LevelColumn)) out.push_back(Errorf("%s.level_column is required", p));
    if (r.TargetLevel <= 0) out.push_back(Errorf("%s.target_level must be greater than zero", p));
    if (!seen.insert(BackslashToSlash(Trimmed(r.Dataset))).second) {
      out.push_back(Errorf("%s duplicates an earlier dataset row extension rule", p));
    }
  }
  return out;
}

// Shared by both kinds of injection rule. The three values arrive as text and must be whole
// decimal numbers after trimming: "3" and "-1" pass, "1.5" does not. Their ranges are not judged
// here.
Findings validateClassFeatInjectionFields(std::string_view prefix, std::string_view list,
                                          std::string_view granted_on_level, std::string_view on_menu) {
  Findings out;
  const std::pair<const char*, std::string_view> fields[] = {
      {"list", list}, {"granted_on_level", granted_on_level}, {"on_menu", on_menu}};
  for (const auto& [name, value] : fields) {
    const std::string t = Trimmed(value);
    if (t.empty()) {
      out.push_back(Errorf("%s.%s is required", prefix, name));
    } else if (!isDecimalInteger(t)) {
      out.push_back(Errorf("%s.%s must be an integer", prefix, name));
    }
  }
  return out;
}

// An empty list passes, so the conditions are optional. The check covers the "feat:" prefix, not
// whether such a feat exists.
Findings validateFeatReferenceList(std::string_view prefix, const StringList& references) {
  Findings out;
  for (size_t j = 0; j < references.size(); ++j) {
    const std::string t = Trimmed(references[j]);
    if (t.empty()) {
      out.push_back(Errorf("%s[%d] is required", prefix, j));
    } else if (!t.starts_with("feat:")) {
      out.push_back(Errorf("%s[%d] must use a feat: reference", prefix, j));
    }
  }
  return out;
}

// Checks the two rule lists one after the other, global feats first. Both share the field check;
// the reference lists belong to global feats.
Findings validateTopDataClassFeatInjections(const std::vector<TopDataClassFeatGlobalRule>& global_feats,
                                            const std::vector<TopDataClassFeatMasterfeatRule>& masterfeats) {
  Findings out;
  // This local helper hides the namespace's append inside the function and takes its list by
  // value, so the findings can be moved out.
  auto append = [&out](Findings more) {
    for (auto& f : more) out.push_back(std::move(f));
  };
  for (size_t i = 0; i < global_feats.size(); ++i) {
    const auto& r = global_feats[i];
    const std::string p = base::Sprintf("topdata.class_feat_injections.global_feats[%d]", i);
    const std::string feat = Trimmed(r.Feat);
    if (feat.empty()) {
      out.push_back(Errorf("%s.feat is required", p));
    } else if (!feat.starts_with("feat:")) {
      out.push_back(Errorf("%s.feat must use a feat: reference", p));
    }
    append(validateClassFeatInjectionFields(p, r.List, r.GrantedOnLevel, r.OnMenu));
    append(validateFeatReferenceList(p + ".require_present", r.RequirePresent));
    append(validateFeatReferenceList(p + ".unless_present", r.UnlessPresent));
  }
  for (size_t i = 0; i < masterfeats.size(); ++i) {
    const auto& r = masterfeats[i];
    const std::string p = base::Sprintf("topdata.class_feat_injections.class_skill_masterfeats[%d]", i);
    // The reference prefix differs from the one for feats, so a "feat:" reference is refused here.
    const std::string mf = Trimmed(r.Masterfeat);
    if (mf.empty()) {
      out.push_back(Errorf("%s.masterfeat is required", p));
    } else if (!mf.starts_with("masterfeats:")) {
      out.push_back(Errorf("%s.masterfeat must use a masterfeats: reference", p));
    }
    append(validateClassFeatInjectionFields(p, r.List, r.GrantedOnLevel, r.OnMenu));
  }
  return out;
}

}  // namespace kilncraft::project
