/*
 * Names a value's type from its kind alone, without looking at list items or members; the views
 * returned point at string literals, so they outlive the value.
 */
#include "topdata/core/value.hpp"

namespace kilncraft::topdata {

std::string_view goTypeText(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return "<nil>";
    case Value::Kind::Bool:
      return "bool";
    case Value::Kind::Int:
      return "int";
    case Value::Kind::Float:
      return "float64";
    case Value::Kind::String:
      return "string";
    case Value::Kind::List:
      return "[]interface {}";
    case Value::Kind::Object:
      return "map[string]interface {}";
  }
  // Every enumerator returns above; this catches a kind outside them, such as that of a variant
  // left valueless by an exception.
  return "<nil>";
}

}  // namespace kilncraft::topdata
