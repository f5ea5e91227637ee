// The "%v" and "%T" texts of generic JSON values that messages show: an
// object is typed "map[string]interface {}", an array "[]interface {}", a
// number "float64", null "<nil>".
//
//   GoValue(json{{"b", "x"}, {"a", 1.5}})   // "map[a:1.5 b:x]"
//   GoType(json::array())                   // "[]interface {}"
//
// %v: maps as "map[k:v k:v]" with keys in byte order, arrays as "[v v]",
// strings as they are, booleans "true"/"false", null "<nil>", floats in the
// shortest form of %g ("1e+06", "1.5", "-0", "1e-05"; exponent form below
// 1e-4 and from 1e6 on).
// %T: "map[string]interface {}", "[]interface {}", "string", "bool",
// "float64", "<nil>".
// Integers: a number held as an integer (jsonio keeps integer literals as
// such) prints its digits and is typed "int". Binary values print as byte
// lists ("[1 2 3]", typed "[]uint8").
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace kilncraft::base {

std::string GoValue(const nlohmann::json& v);
std::string GoValue(const nlohmann::ordered_json& v);
std::string GoType(const nlohmann::json& v);
std::string GoType(const nlohmann::ordered_json& v);

}  // namespace kilncraft::base
