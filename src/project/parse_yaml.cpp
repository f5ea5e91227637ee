// The YAML configuration file.
#include "base/format.hpp"
#include "project/parse.hpp"
#include "project/project.hpp"
#include "yamlio/node.hpp"
#include "yamlio/record.hpp"
#include "yamlio/resolve.hpp"

namespace kilncraft::project::detail {

namespace {

using yamlio::Node;

// Keys that resolve to null, booleans or numbers are not texts.
bool isTextKey(const Node& key) {
  if (!key.IsScalar()) return false;
  switch (yamlio::Resolve(key).kind) {
    case yamlio::ScalarKind::Null:
    case yamlio::ScalarKind::Bool:
    case yamlio::ScalarKind::Int:
    case yamlio::ScalarKind::Float:
      return false;
    default:
      return true;
  }
}

bool textKeyedMembers(const Node& n, std::vector<std::pair<std::string, const Node*>>& out) {
  if (!n.IsMapping()) return false;
  const std::vector<yamlio::Entry> entries = yamlio::Entries(n);
  for (const auto& e : entries) {
    if (!isTextKey(*e.key)) return false;
  }
  for (const auto& e : entries) out.emplace_back(yamlio::TextOf(*e.key), e.value);
  return true;
}

bool sequenceItems(const Node& n, std::vector<const Node*>& out) {
  if (!n.IsSequence()) return false;
  for (const auto& item : n.content) out.push_back(item.get());
  return true;
}

const Node* member(const Node& n, std::string_view name) {
  for (const auto& e : yamlio::Entries(n)) {
    if (yamlio::TextOf(*e.key) == name) return e.value;
  }
  return nullptr;
}

// The required_fields entries as the document wrote them, in document order.
std::vector<RequiredFieldsEntry> requiredFieldsAsWritten(const Node& root) {
  const Node* validation = member(root, "validation");
  const Node* fields = validation ? member(*validation, "required_fields") : nullptr;
  std::vector<RequiredFieldsEntry> out;
  if (fields == nullptr) return out;
  for (const auto& e : yamlio::Entries(*fields)) {
    RequiredFieldsEntry entry{yamlio::TextOf(*e.key), {}};
    if (e.value->IsSequence()) {
      for (const auto& item : e.value->content) entry.Fields.push_back(yamlio::TextOf(*item));
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// The numbers below `n` that a configured value holds as floats (see
// NumberAsWritten), in file order.
void numbersAsWritten(const Node& n, const std::string& at, std::vector<NumberAsWritten>& out) {
  if (n.IsScalar()) {
    const yamlio::ResolvedScalar r = yamlio::Resolve(n);
    if (r.kind == yamlio::ScalarKind::Float) out.push_back({at, n.value, r.float_value});
    if (r.kind == yamlio::ScalarKind::Int && r.is_unsigned) {
      out.push_back({at, n.value, static_cast<double>(r.uint_value)});
    }
  } else if (n.IsSequence()) {
    for (size_t i = 0; i < n.content.size(); ++i) numbersAsWritten(*n.content[i], base::Sprintf("%s[%d]", at, i), out);
  } else {
    for (const auto& e : yamlio::Entries(n)) numbersAsWritten(*e.value, at + "." + yamlio::TextOf(*e.key), out);
  }
}

// The numbers of each topdata.value_defaults entry's value, as written.
void valueDefaultNumbersAsWritten(const Node& root, std::vector<TopDataValueDefaultConfig>& defaults) {
  const Node* topdata = root.IsMapping() ? member(root, "topdata") : nullptr;
  const Node* list = topdata != nullptr && topdata->IsMapping() ? member(*topdata, "value_defaults") : nullptr;
  if (list == nullptr || !list->IsSequence()) return;
  for (size_t i = 0; i < list->content.size() && i < defaults.size(); ++i) {
    const Node& entry = *list->content[i];
    const Node* value = entry.IsMapping() ? member(entry, "value") : nullptr;
    if (value != nullptr) numbersAsWritten(*value, "", defaults[i].NumbersAsWritten);
  }
}

}  // namespace

base::Status ReadYAML(std::string_view bytes, const ConfigSource& source, Project& out) {
  auto doc = yamlio::Load(bytes);
  if (!doc) return base::Fail(base::Errorf("parse %s for provenance: %w", source.Name, doc.error()));
  if (doc->empty()) return base::Fail(base::Errorf("parse %s: %w", source.Name, yamlio::EndOfInput()));
  const Node& root = *doc->root;
  if (auto st = yamlio::DecodeRecord(root, *out.Config, yamlio::Mode::Strict); !st) {
    return base::Fail(base::Errorf("parse %s: %w", source.Name, st.error()));
  }
  // Only a file the records accept is walked for provenance: each dotted key
  // repeats its parents' keys, so the walk of an arbitrary tree of long keys
  // could cost far more than the file's size.
  RecordProvenance(out.Provenance, "", root, ConfigValueProvenance{kSourceYAML, source.Name, false},
                   textKeyedMembers);
  RecordEmptyLists(out.EmptyLists, "", root, textKeyedMembers, sequenceItems);
  out.Config->Validation.RequiredFieldsAsWritten = requiredFieldsAsWritten(root);
  valueDefaultNumbersAsWritten(root, out.Config->TopData.ValueDefaults);
  if (doc->documents > 1) {
    return base::Fail(base::Errorf("parse %s: multiple YAML documents are not supported", source.Name));
  }
  return {};
}

}  // namespace kilncraft::project::detail
