// The instruments the importer writes are the bundled files, byte for byte, one per family.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Converter.h"
#include "Instruments.h"
#include "support/TempDir.h"

namespace orvate::midi::test {
namespace {

TEST(Instruments, EveryFamilyIsABundledFile) {
  // kit is inserted directly, so the bundled-file check covers it along with the program families.
  std::set<std::string> families{"kit"};
  for (int program = 0; program < 128; ++program) families.insert(FamilyOfProgram(program));
  EXPECT_EQ(families, (std::set<std::string>{"bass", "brass", "guitar", "kit", "lead", "organ", "pad", "piano", "pipe",
                                             "reed", "strings"}));
  for (const std::string& f : families) {
    const std::string file = testsupport::ReadFile(std::string(ORVATE_SOURCE_DIR) + "/examples/" + f + ".xi");
    EXPECT_GT(file.size(), 298u) << f;
    EXPECT_EQ(BundledInstrument(f), file) << f << ".xi differs from what tools/xigen writes";
  }
  // A family with no bundled file gives an empty string.
  EXPECT_EQ(BundledInstrument("harp"), "");
}

TEST(Instruments, ProgramsByGeneralMidiFamily) {
  const struct {
    int program;
    const char* family;
  } cases[] = {{0, "piano"},    {16, "organ"},  {24, "guitar"}, {33, "bass"}, {40, "strings"}, {48, "strings"},
               {56, "brass"},   {64, "reed"},   {73, "pipe"},   {80, "lead"}, {88, "pad"},     {127, "lead"}};
  // The cases sit at group starts and inside groups (33, 73), and 127 maps to lead, so the top
  // programs still fall in one of the eleven families.
  for (const auto& c : cases) EXPECT_STREQ(FamilyOfProgram(c.program), c.family) << c.program;
}

}  // namespace
}  // namespace orvate::midi::test
