// The effective configuration as an ordered generic tree (JSON or YAML form),
// and the lookups of `config explain`.
#include "project/tree.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/redact.hpp"
#include "base/text.hpp"
#include "jsonio/encode.hpp"
#include "project/effective.hpp"
#include "project/project.hpp"
#include "yamlio/emit.hpp"

namespace kilncraft::project {

namespace {

using J = nlohmann::ordered_json;

// Writes a described record, and every member type the records hold, as a
// tree of the chosen form.
class TreeWriter {
 public:
  TreeWriter(TreeForm form, const WrittenEmptyLists& emptyLists) : form_(form), emptyLists_(emptyLists) {}

  J Value(const std::string& s) const { return J(base::MaskCredentials(s)); }
  J Value(bool b) const { return J(b); }
  J Value(int64_t i) const { return J(i); }
  J Value(int32_t i) const { return J(i); }
  J Value(const std::optional<bool>& b) const { return b ? J(*b) : J(nullptr); }
  J Value(const GenericBox& v) const { return Generic(*v); }

  // An empty list or map is null in the JSON form, unless the file wrote
  // that list as [], and []/{} in the YAML form.
  template <class T>
  J Value(const std::vector<T>& list) const {
    if (list.empty()) return json() && !emptyLists_.contains(path_) ? J(nullptr) : J::array();
    J out = J::array();
    for (size_t i = 0; i < list.size(); ++i) {
      Step step(*this, "[" + std::to_string(i) + "]");
      out.push_back(Value(list[i]));
    }
    return out;
  }

  template <class T>
  J Value(const std::map<std::string, T>& map) const {
    if (map.empty()) return json() ? J(nullptr) : J::object();
    Members<T> members;
    for (const auto& [k, v] : map) members.emplace_back(k, &v);
    return Object(std::move(members), [this](const std::string& key, const T& v) {
      Step step(*this, Member(key));
      return Value(v);
    });
  }

  template <base::Described R>
  J Value(const R& record) const {
    J out = J::object();
    auto field = [&](std::string_view key, const auto& member, unsigned marks = base::kNoMarks) {
      const unsigned omit = json() ? base::kOmitEmptyJSON : base::kOmitEmptyYAML;
      if ((marks & omit) != 0 && Omittable(member) && base::IsEmptyField(member)) return;
      std::string name(key);
      Step step(*this, Member(name));
      if (!json() && (marks & base::kLowerCaseYAMLKey) != 0) name = base::ToLower(name);
      out[name] = Value(member);
    };
    Fields(field, record);
    return out;
  }

 private:
  bool json() const { return form_ == TreeForm::JSON; }

  // The dotted key of the value being written (as WrittenEmptyLists spells
  // it), longer by one step while a Step lives.
  class Step {
   public:
    Step(const TreeWriter& w, const std::string& part) : w_(w), size_(w.path_.size()) { w_.path_ += part; }
    ~Step() { w_.path_.resize(size_); }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

   private:
    const TreeWriter& w_;
    size_t size_;
  };
  std::string Member(std::string_view key) const {
    return path_.empty() ? std::string(key) : "." + std::string(key);
  }

  // JSON output never leaves out a record, however empty.
  template <class M>
  bool Omittable(const M&) const {
    return !(json() && base::Described<const M>);
  }

  template <class V>
  using Members = std::vector<std::pair<std::string, const V*>>;

  // The object of distinct members, each converted, in the key order of the
  // form's writer: byte order for JSON, yamlio::KeyLess for YAML. The
  // members are appended: an ordered object's operator[] searches the ones
  // before, which for many keys would take quadratic time.
  template <class V, class Convert>
  J Object(Members<V> members, const Convert& convert) const {
    if (json()) {
      std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    } else {
      std::sort(members.begin(), members.end(),
                [](const auto& a, const auto& b) { return yamlio::KeyLess(a.first, b.first); });
    }
    J out = J::object();
    auto& list = out.get_ref<J::object_t&>();
    for (const auto& [key, value] : members) list.emplace_back(key, convert(key, *value));
    return out;
  }

  // A file value: objects re-ordered by key, texts masked.
  J Generic(const GenericValue& v) const {
    if (v.is_object()) {
      Members<GenericValue> members;
      for (const auto& [k, value] : v.items()) members.emplace_back(k, &value);
      return Object(std::move(members), [this](const std::string&, const GenericValue& value) { return Generic(value); });
    }
    if (v.is_array()) {
      J out = J::array();
      for (const auto& e : v) out.push_back(Generic(e));
      return out;
    }
    if (v.is_string()) return Value(v.get<std::string>());
    return v;
  }

  TreeForm form_;
  const WrittenEmptyLists& emptyLists_;
  mutable std::string path_;
};

}  // namespace

nlohmann::ordered_json EffectiveConfigTree(const EffectiveConfig& e, TreeForm form) {
  return TreeWriter(form, e.EmptyLists).Value(e);
}

const nlohmann::ordered_json* LookupDottedKey(const nlohmann::ordered_json& tree, std::string_view key) {
  const J* cur = &tree;
  size_t start = 0;
  while (true) {
    size_t dot = key.find('.', start);
    std::string part(key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(part);
    if (it == cur->end()) return nullptr;
    cur = &*it;
    if (dot == std::string_view::npos) return cur;
    start = dot + 1;
  }
}

StringList ConfigValidationRules(std::string_view key) {
  auto contains = [&](std::string_view part) { return key.find(part) != std::string_view::npos; };
  if (key == "autogen.cache.max_age") {
    return {"duration written as numbers with unit letters, for example 1h or 30m"};
  }
  if (key.starts_with("paths.") || contains(".root") || contains(".dir") || contains(".cache")) {
    return {"relative paths must not escape the repository root unless explicitly documented"};
  }
  if (key.starts_with("outputs.")) {
    return {"generated output names must use the configured extension and must not escape the repository root"};
  }
  if (key == "extract.layout") return {"supported value: nwn_canonical_json"};
  if (key == "extract.archives") return {"build-relative .mod/.hak glob patterns; .erf is intentionally rejected"};
  if (key == "extract.consume_archives") {
    return {"when true, selected build archives are deleted only after successful extraction"};
  }
  if (key == "extract.hak_discovery") return {"deprecated; use extract.archives instead"};
  if (key.starts_with("topdata.package_hak")) return {"must be a .hak file name"};
  if (key.starts_with("topdata.package_tlk") || key.starts_with("topdata.compiled_tlk")) {
    return {"must be a .tlk file name"};
  }
  return {};
}

ConfigExplanation Project::ExplainConfig(std::string_view key, const base::EnvLookup& env) const {
  project::EffectiveConfig effective = EffectiveConfig(env);
  J tree = EffectiveConfigTree(effective, TreeForm::JSON);
  ConfigExplanation out;
  out.Rules = ConfigValidationRules(key);
  // A record that cannot be written as JSON (a NaN or infinite number among
  // the topdata value defaults) answers no key at all.
  if (!jsonio::Encode(tree)) return out;
  const J* value = LookupDottedKey(tree, key);
  if (value == nullptr) return out;
  out.Found = true;
  out.Value = *value;
  auto it = effective.Provenance.find(std::string(key));
  if (it != effective.Provenance.end()) {
    out.Provenance = it->second;
  } else {
    out.Provenance = ConfigValueProvenance{kSourceYAML, ConfigSource.Name, false};
  }
  return out;
}

}  // namespace kilncraft::project
