// Streaming JSON writer with the platform's encoding rules (compact, or
// indented by N spaces):
//
//   std::string out;
//   jsonio::Writer w(out, 2);
//   w.BeginObject();
//   w.Key("name"); w.String("a<b");      //   "name": "a\u003cb",
//   w.Key("list"); w.BeginArray(); w.EndArray();   //   "list": []
//   w.EndObject();
//   if (!w.ok()) return Fail(w.status().error());
//
// Strings are escaped HTML-safe ("<", ">", "&" as \u003c \u003e \u0026,
// U+2028/U+2029 as \u2028/\u2029, \b \f \n \r \t \" \\ short, other control
// bytes as \u00xx, each invalid UTF-8 byte as \ufffd). Floats are the
// shortest text that reads back at their width, plain from 1e-6 up to 1e21,
// exponent form outside ("1e-7", "1e+21"). NaN and infinities are not JSON:
// the writer records "json: unsupported value: NaN" and writes nothing.
// The writer appends to the caller's string and allocates nothing per value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"

namespace kilncraft::jsonio {

// Appends the JSON string literal (with quotes) of `s`.
void AppendString(std::string& out, std::string_view s);
// Appends a 64-bit float; false (and nothing appended) for NaN or an infinity.
bool AppendFloat64(std::string& out, double v);
// Appends a 32-bit float at its own width; false for NaN or an infinity.
bool AppendFloat32(std::string& out, float v);
void AppendInt(std::string& out, int64_t v);
void AppendUint(std::string& out, uint64_t v);
// "json: unsupported value: NaN" / "+Inf" / "-Inf".
base::Error UnsupportedValue(double v);

class Writer {
 public:
  // `indent` 0 writes compact JSON; N > 0 writes one member or element per
  // line indented by N spaces per level, "key": value, and {} / [] for empty
  // containers.
  explicit Writer(std::string& out, int indent = 0);

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The member name; the next call writes its value.
  void Key(std::string_view key);
  void String(std::string_view s);
  void Int(int64_t v);
  void Uint(uint64_t v);
  // A NaN or infinity fails: the error is returned and also kept in status().
  base::Status Float64(double v);
  base::Status Float32(float v);
  void Bool(bool v);
  void Null();
  // A complete JSON text written as the next value: checked, then laid out
  // as this writer lays out its own values (whitespace dropped or
  // re-indented, "<", ">", "&", U+2028 and U+2029 inside strings escaped).
  base::Status RawValue(std::string_view json);

  bool ok() const { return status_.has_value(); }
  const base::Status& status() const { return status_; }
  // Records an error of the caller's (the first one is kept).
  void SetError(const base::Error& e);
  std::string& out() { return out_; }

 private:
  void beforeValue();
  void newline(size_t depth);
  void open(char c);
  void close(char c);
  void rawString(std::string_view literal);
  void rawKey(std::string_view literal);

  std::string& out_;
  int indent_;
  bool after_key_ = false;
  // One entry per open container: whether it has an element yet.
  std::vector<bool> has_elems_;
  base::Status status_;
};

}  // namespace kilncraft::jsonio
