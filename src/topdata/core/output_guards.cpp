#include "topdata/core/output_guards.hpp"

#include <utility>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include <nlohmann/json.hpp>

#include "jsonio/jsonio.hpp"

namespace kilncraft::topdata {

base::Result<std::set<std::string>> decodeTablesRecord(std::string_view text) {
  auto doc = jsonio::Parse(text);
  if (!doc) return base::Fail(doc.error());
  const auto no = [] { return base::Fail(base::Error::New("not a record of compiled tables")); };
  if (!doc->is_object() || doc->size() != 1 || !doc->contains("tables")) return no();
  const nlohmann::json& list = (*doc)["tables"];
  if (!list.is_array()) return no();
  std::set<std::string> names;
  for (const nlohmann::json& n : list) {
    if (!n.is_string()) return no();
    const std::string name = n.get<std::string>();
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return no();
    names.insert(name);
  }
  return names;
}

std::string moveOutHint(std::string_view setting) {
  return base::Sprintf("hint: move it out of the build's folder, or point %s at a folder of its own", setting);
}

base::Result<std::string> clearTableFolder(const base::HeldDir& folder, const std::set<std::string>& writes,
                                           bool look_only, std::string* warning) {
  std::set<std::string> recorded;
  bool hasRecord = false;
  const std::string recordPath = base::path::Join(folder.path(), kTablesRecordName);
  if (auto text = folder.Read(recordPath)) {
    // An empty record is as none; one that does not decode is said and
    // taken as none: the file at the record's name is the build's either way.
    if (auto names = decodeTablesRecord(*text)) {
      recorded = std::move(*names);
      hasRecord = true;
    } else if (!text->empty() && warning != nullptr) {
      *warning = base::Sprintf("warning: compiled tables record %s does not decode (%s); it is taken as no record",
                               base::ShownName(recordPath), names.error().text());
    }
  } else if (!base::IsNotExist(text.error())) {
    return base::Fail(text.error());
  }
  const std::string recordTemporary = std::string(kTablesRecordName) + ".tmp";
  bool refusedTable = false;
  const base::OwnEntry own = [&](std::string_view rel, const base::DirEntry& e) {
    const std::string name(rel);
    const bool mine = e.is_regular() && rel.find('/') == std::string_view::npos &&
                      (name == kTablesRecordName || name == recordTemporary || writes.contains(name) ||
                       recorded.contains(name));
    if (!mine) {
      refusedTable = e.is_regular() && name.size() > 4 && base::EqualFold(name.substr(name.size() - 4), ".2da");
    }
    return mine;
  };
  constexpr std::string_view kWhat = "a table this build wrote";
  auto refusal = look_only ? folder.Refusal(own, kWhat) : folder.Clear(own, kWhat);
  if (!refusal || refusal->empty()) return refusal;
  if (refusedTable && !hasRecord) {
    // An earlier build may have written it: only no record shows it did.
    const std::string said = ", which is not " + std::string(kWhat);
    if (refusal->ends_with(said)) {
      refusal->replace(refusal->size() - said.size(), said.size(), ", a table no record shows this build wrote");
    }
    *refusal += "\nhint: the folder holds no record of the tables a build wrote there; a table an earlier build "
                "wrote can be removed by hand";
  }
  *refusal += "\n" + moveOutHint("that setting");
  return refusal;
}

base::Status writeTablesRecord(const base::HeldDir& folder, const std::set<std::string>& tables) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const std::string& name : tables) list.push_back(name);
  auto text = jsonio::Encode(nlohmann::ordered_json{{"tables", std::move(list)}}, 2, true);
  const std::string path = base::path::Join(folder.path(), kTablesRecordName);
  if (!text) return base::Fail(base::Errorf("write compiled tables record %s: %w", path, text.error()));
  base::AtomicOptions options;
  options.replaces_only = base::ReplacesOnlyText("compiled tables record", [](std::string_view t) -> base::Status {
    if (auto names = decodeTablesRecord(t); !names) return base::Fail(names.error());
    return {};
  });
  if (auto st = folder.WriteAtomic(path, *text, options); !st) {
    return base::Fail(base::Errorf("write compiled tables record %s: %w", path, st.error()));
  }
  return {};
}

}  // namespace kilncraft::topdata
