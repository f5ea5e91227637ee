// Forward declarations of the loaded project and its configurations, for
// headers that take them by reference or pointer only.
#pragma once

namespace kilncraft::project {

class Project;
struct Config;
struct ConfigOverride;
struct EffectiveConfig;

}  // namespace kilncraft::project
