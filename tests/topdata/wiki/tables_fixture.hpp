// The progression table of the layout tests: a leaf column and a group of
// two, over level 1 of a class whose saves are Fort 2 and Will 0.
#pragma once

#include <string_view>

namespace kilncraft::topdata::testing {

constexpr std::string_view kProgressionLayoutYAML = R"(tables:
  progression:
    source: class_progression
    class: " wiki-table "
    rows:
      levels: "1"
    columns:
      - key: Level
        value: "{{Level}}"
      - key: Saves
        children:
          - {key: Fort, value: "{{FortSave}}"}
          - {key: Will, value: "{{WillSave}}"}
)";

constexpr std::string_view kProgressionLayoutHTML =
    "<table class=\"wiki-table\">\n"
    "  <thead>\n"
    "    <tr><th scope=\"col\" rowspan=\"2\">Level</th><th scope=\"colgroup\" colspan=\"2\">Saves</th></tr>\n"
    "    <tr><th scope=\"col\">Fort</th><th scope=\"col\">Will</th></tr>\n"
    "  </thead>\n"
    "  <tbody>\n"
    "    <tr><td>1</td><td>2</td><td>0</td></tr>\n"
    "  </tbody>\n"
    "</table>";

}  // namespace kilncraft::topdata::testing
