// The assets builder: compiles, converts and checks NWN assets.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"

namespace kilncraft::assets {

// The answer to words that name no assets subcommand (the command registry
// routes each subcommand to its run function in assets/tools.hpp): no words
// or an unknown subcommand, the usage text on `err`, 64.
int Unrouted(const std::vector<std::string>& words, std::ostream& out, std::ostream& err);

// A subcommand's name and the options and operands its usage shows.
struct Synopsis {
  std::string_view name;
  std::string_view args;
};
inline constexpr Synopsis kSynopses[] = {
    {"compile", "[--nwn INSTALL] [--non-recursive] <dir>..."},
    {"convert", "[--to dds|png|tga] [--backend PATH] [--non-recursive] <dir>..."},
    {"upscale", "[--scale N] [--backend PATH] [--non-recursive] <dir>..."},
    {"check-mdl", "<path>..."},
    {"fix-mdl", "[--dry-run] <path>..."},
    {"check-dupes", "<dir>..."},
    {"clean-dupes", "[--dry-run] <primary> <clean>"},
};

// The usage text (eight lines): "usage:" and one line per synopsis.
extern const std::string_view kUsage;

}  // namespace kilncraft::assets
