// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding), with
// the decoding rules and error offsets below.
#pragma once

#include <string>
#include <string_view>

#include "base/errors.hpp"

namespace kilncraft::base {

// Appends the padded Base64 text of `bytes` to `out`.
void AppendBase64(std::string& out, std::string_view bytes);
std::string EncodeBase64(std::string_view bytes);

// Decodes padded Base64: CR and LF are
// skipped, anything else outside the alphabet or misplaced padding fails with
// "illegal base64 data at input byte %d".
Result<std::string> DecodeBase64(std::string_view text);

}  // namespace kilncraft::base
