// 2DA fixtures shared by the convert tests.
#pragma once

#include <string>

namespace kilncraft::topdata::fixtures {

// A table shaped like the game's own: CR LF, padded columns, one
// tab-separated row, a blank line between rows, quoted cells, "****", "",
// a Windows-1252 byte and a trailing line of blanks.
inline const std::string kGameLike2DA =
    "2DA V2.0\r\n"
    "\r\n"
    "LABEL   Name   Icon   Description\r\n"
    "0   PowerAttack   421   \"ife_power attack\"   ****\r\n"
    "1\tCleave\t422\tife_cleave\r\n"
    "\r\n"
    "3   Dodge   007   ife_dodge   +5\r\n"
    "2   \"Two Words\"   ****   \"\"   Caf\xE9\r\n"
    "     \r\n";

// kGameLike2DA back from its canonical rows: sorted by id, tab-separated,
// in its code page.
inline const std::string kGameLikeBack2DA =
    "2DA V2.0\n\nLABEL\tName\tIcon\tDescription\n"
    "0\tPowerAttack\t421\t\"ife_power attack\"\t****\n"
    "1\tCleave\t422\tife_cleave\t****\n"
    "2\t\"Two Words\"\t****\t****\tCaf\xE9\n"
    "3\tDodge\t007\tife_dodge\t+5\n";

}  // namespace kilncraft::topdata::fixtures
