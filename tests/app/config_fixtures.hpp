// Project config texts and the config notice shared by the command tests.
#pragma once

namespace kilncraft::app::fixtures {

// The smallest config a project loads with.
inline constexpr const char* kYAML = "module: {name: Test, resref: testmod}\npaths: {source: src}\n";

// What a command prints first when it finds modbench.yaml at the project root.
inline constexpr const char* kNotice = "Loaded config: modbench.yaml\n";

}  // namespace kilncraft::app::fixtures
