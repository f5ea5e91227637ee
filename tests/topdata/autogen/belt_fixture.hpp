// The belt dataset of the autogen consumer and generated group tests: row 0
// complete, row 1 with an empty COSTMODIFIER and no HIDEROBE.
#pragma once

#include <string>

namespace kilncraft::topdata::fixture {

inline const std::string kBeltDataset =
    R"({"columns":["COSTMODIFIER","ACBONUS","HIDEROBE"],"rows":[{"id":0,"COSTMODIFIER":"5","ACBONUS":"0.50","HIDEROBE":"1"},)"
    R"({"id":1,"COSTMODIFIER":"****","ACBONUS":"0.25"}]})";

}  // namespace kilncraft::topdata::fixture
