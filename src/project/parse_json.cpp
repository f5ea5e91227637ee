// The legacy JSON configuration file as document nodes.
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/format.hpp"
#include "jsonio/parse.hpp"
#include "project/parse.hpp"

namespace kilncraft::project::detail {

namespace {

// Finds the first member name repeated within one object. Runs over text
// that has already passed the syntax check.
class DuplicateFinder : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<std::string> duplicate;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    if (!keys_.back().insert(k).second) {
      duplicate = k;
      return false;
    }
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::vector<std::set<std::string>> keys_;
};

DocNode fromJSON(const nlohmann::ordered_json& v) {
  DocNode n;
  switch (v.type()) {
    case nlohmann::ordered_json::value_t::object:
      n.kind = DocNode::Kind::Mapping;
      for (const auto& [key, value] : v.items()) {
        DocNode k;
        k.kind = DocNode::Kind::Scalar;
        k.tag = DocNode::Tag::Str;
        k.text = key;
        n.members.emplace_back(std::move(k), fromJSON(value));
      }
      return n;
    case nlohmann::ordered_json::value_t::array:
      n.kind = DocNode::Kind::Sequence;
      for (const auto& item : v) n.items.push_back(fromJSON(item));
      return n;
    case nlohmann::ordered_json::value_t::string:
      n.kind = DocNode::Kind::Scalar;
      n.tag = DocNode::Tag::Str;
      n.text = v.get<std::string>();
      return n;
    case nlohmann::ordered_json::value_t::boolean:
      n.kind = DocNode::Kind::Scalar;
      n.tag = DocNode::Tag::Bool;
      n.boolean = v.get<bool>();
      n.text = n.boolean ? "true" : "false";
      return n;
    case nlohmann::ordered_json::value_t::number_integer:
      n.kind = DocNode::Kind::Scalar;
      n.tag = DocNode::Tag::Int;
      n.ivalue = v.get<int64_t>();
      n.text = std::to_string(n.ivalue);
      return n;
    case nlohmann::ordered_json::value_t::number_unsigned: {
      n.kind = DocNode::Kind::Scalar;
      n.tag = DocNode::Tag::Int;
      uint64_t u = v.get<uint64_t>();
      if (u <= static_cast<uint64_t>(INT64_MAX)) {
        n.ivalue = static_cast<int64_t>(u);
      } else {
        n.int_unsigned = true;
        n.uvalue = u;
      }
      n.text = std::to_string(u);
      return n;
    }
    case nlohmann::ordered_json::value_t::number_float:
      n.kind = DocNode::Kind::Scalar;
      n.tag = DocNode::Tag::Float;
      n.fvalue = v.get<double>();
      n.text = base::FormatFloat(n.fvalue, 'g', -1);
      return n;
    default:
      return n;  // null
  }
}

}  // namespace

base::Result<DocNode> ParseJSONValue(std::string_view bytes) {
  auto parsed = jsonio::ParseOrdered(bytes);
  if (!parsed) return base::Fail(parsed.error());
  DuplicateFinder finder;
  nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &finder, nlohmann::json::input_format_t::json, true);
  if (finder.duplicate) {
    return base::Fail(base::Errorf("json: duplicate member name %q", *finder.duplicate));
  }
  return fromJSON(*parsed);
}

}  // namespace kilncraft::project::detail
