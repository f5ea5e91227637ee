/*
 * Turns a field's type notation and its dotted path into the wording of decoder messages, by
 * comparing the notation as text, exact names first and a catch-all last.
 */
#include "base/type_words.hpp"

#include <algorithm>

namespace kilncraft::base {

namespace {

// "a 64-bit integer" / "an unsigned 8-bit integer" for the bit count.
std::string integerWords(std::string_view bits, bool isUnsigned) {
  const std::string width = std::string(bits) + "-bit";
  if (isUnsigned) return "an unsigned " + width + " integer";
  return (bits == "8" ? "an " : "a ") + width + " integer";
}

}  // namespace

std::string DescribeType(std::string_view t, DataSyntax syntax) {
  const bool yaml = syntax == DataSyntax::YAML;
  if (t == "string") return "text";
  if (t == "bool" || t == "*bool") return "true or false";
  if (t == "int" || t == "int64") return integerWords("64", false);
  for (const std::string_view bits : {"8", "16", "32", "64"}) {
    // substr throws when its start lies past the end, so the start is capped at the length.
    // "int16" leaves "16" here, while "uint16" leaves "t16" and is matched by the next line
    // instead.
    if (t.substr(std::min<size_t>(t.size(), 3)) == bits && t.starts_with("int")) return integerWords(bits, false);
    if (t.substr(std::min<size_t>(t.size(), 4)) == bits && t.starts_with("uint")) return integerWords(bits, true);
  }
  if (t == "float64") return "a 64-bit float";
  if (t == "float32") return "a 32-bit float";
  if (t == "interface {}") return "a value";
  if (t.starts_with("[]")) return yaml ? "a sequence" : "a list";
  return yaml ? "a mapping" : "an object";
}

std::string FieldPath(std::string_view field) {
  // Cutting at the first dot keeps the dots between nested keys.
  const size_t dot = field.find('.');
  if (dot == std::string_view::npos) return std::string(field);
  return std::string(field.substr(dot + 1));
}

}  // namespace kilncraft::base
