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
//   - the user information (everything between the "://" and the last "@"
//     before the host, whatever the characters: the authority ends at the
//     first "/", "?" or "#", and a password may hold white space, quotes and
//     the like, so only a line break, '<', '>', another control character
//     than a tab or a '"' without a backslash before it ends the search for
//     that "@" too): the password after its first ":" becomes "<set>", even
//     when empty; a user name that stands alone, often a token, becomes
//     "<set>" as a whole. A text that runs on after an address without a
//     path to an "@" on the same line ("http://h:80 failed, ask a@b") has
//     that run hidden too: better a word too many than a password;
//   - the query: the value of each parameter named token, access_token,
//     password, key or secret (any letter case) that is not empty becomes
//     "<set>"; a value ends at "&", "#" or the end of the URL.
// With UserInfoMask::Whole the user information becomes "<set>" as a whole
// ("https://<set>@host/x"), for texts where even the user name may be a
// secret. Everything else is kept byte for byte, so a text without a URL
// comes back unchanged. The cost is linear in the text's length.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/errors.hpp"

namespace kilncraft::base {

// How much of a URL's user information is hidden.
enum class UserInfoMask {
  Password,  // the password (a lone user name as a whole): "alice:<set>@"
  Whole,     // all of it, user name included: "<set>@"
};

std::string MaskCredentials(std::string_view text, UserInfoMask userinfo = UserInfoMask::Password);

// MaskCredentials, and then every occurrence of each value of `secrets` (a
// token, an access key: values in use that may come back in a server's
// answer or in an address) becomes "<set>" too. Values shorter than four
// bytes are left alone: they would cut ordinary words apart and hide nothing
// a guess would not find.
//
//   MaskSecrets("HTTP 401: Authorization: token ab12", {"ab12"}) -> "HTTP 401: Authorization: token <set>"
std::string MaskSecrets(std::string_view text, std::initializer_list<std::string_view> secrets,
                        UserInfoMask userinfo = UserInfoMask::Password);

// `err` shown through MaskSecrets: an error with the masked text that wraps
// `err` (so Is and As still find its causes); `err` itself when nothing
// was hidden.
Error MaskError(const Error& err, std::initializer_list<std::string_view> secrets = {});

}  // namespace kilncraft::base
