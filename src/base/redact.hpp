// Hiding credentials that travel inside texts shown to the user.
//
//   MaskCredentials("mirror https://alice:pw@git.example.com/x.git")
//       -> "mirror https://alice:<set>@git.example.com/x.git"
//   MaskCredentials("https://ghp_abc@host/x")        -> "https://<set>@host/x"
//   MaskCredentials("https://host/api?a=1&token=xyz") -> "https://host/api?a=1&token=<set>"
//
// Every URL anywhere in the text counts: a scheme (a letter, then letters,
// digits, "+", "-" or "."), "://", and what follows up to the first ASCII
// white space, control character, '"', '<' or '>' (none of which a URL may
// hold). In each:
//   - the user information (before the last "@" of the authority, which
//     ends at the first "/", "?" or "#"): the password after its first ":"
//     becomes "<set>", even when empty; a user name that stands alone, often
//     a token, becomes "<set>" as a whole;
//   - the query: the value of each parameter named token, access_token,
//     password, key or secret (any letter case) that is not empty becomes
//     "<set>"; a value ends at "&", "#" or the end of the URL.
// Everything else is kept byte for byte, so a text without a URL comes back
// unchanged. The cost is linear in the text's length.
#pragma once

#include <string>
#include <string_view>

namespace kilncraft::base {

std::string MaskCredentials(std::string_view text);

}  // namespace kilncraft::base
