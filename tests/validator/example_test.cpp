// The bundled example project: its GFF sources are in canonical JSON form
// and its module content validates cleanly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/fileio.hpp"
#include "gff/json.hpp"
#include "kit/kit.hpp"
#include "project/project.hpp"
#include "validator/validator.hpp"

namespace kilncraft::validator {
namespace {

// Loads the example from the source tree itself, so an edit to its files is tested directly. Both
// tests scan the project before they read its inventory.
std::string exampleDir() { return testkit::SourceDir() + "/examples/duskhollow-mini"; }

TEST(Example, ValidatesWithoutFindings) {
  auto proj = project::Load(exampleDir());
  ASSERT_TRUE(proj.has_value()) << proj.error().text();
  ASSERT_TRUE(proj->ValidateLayout().has_value());
  ASSERT_TRUE(proj->Scan().has_value());
  // The fixed count keeps an empty scan from passing, and has to change when a source file is
  // added or removed.
  EXPECT_EQ(proj->Inventory.SourceFiles.size(), 8u);
  Report r = ValidateProject(*proj);
  EXPECT_THAT(r.Diagnostics, ::testing::IsEmpty());
  EXPECT_THAT(r.TextMDLFiles, ::testing::IsEmpty());
}

TEST(Example, SourcesAreCanonicalJSON) {
  auto proj = project::Load(exampleDir());
  ASSERT_TRUE(proj.has_value()) << proj.error().text();
  ASSERT_TRUE(proj->Scan().has_value());
  for (const auto& rel : proj->Inventory.SourceFiles) {
    auto text = base::ReadFile(proj->SourceDir() + "/" + rel);
    ASSERT_TRUE(text.has_value()) << rel;
    auto doc = gff::DocumentFromJSON(std::string_view(*text));
    ASSERT_TRUE(doc.has_value()) << rel << ": " << doc.error().text();
    auto again = gff::MarshalJSON(*doc, 2);
    ASSERT_TRUE(again.has_value()) << rel;
    // The files end in a newline that MarshalJSON does not write. Comparing bytes also pins the
    // two-space indent and field order, so a hand-edited source must be saved in exactly this
    // form.
    EXPECT_EQ(*again + "\n", *text) << rel;
  }
}

}  // namespace
}  // namespace kilncraft::validator
