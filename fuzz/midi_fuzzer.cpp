// Arbitrary bytes as a MIDI file, through the importer and the compiler. A file the reader takes
// must give a score that compiles without a warning, and the module must strike exactly the notes
// the import kept.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Converter.h"
#include "Instruments.h"
#include "SmfReader.h"
#include "XmCells.h"
#include "compiler/CompileCall.h"
#include "xm/FileProvider.h"

// Prints the failed condition's source text with a message, then aborts so the fuzzer records a
// crash; the do-while makes the macro act as one statement after an if.
#define MIDI_FUZZ_CHECK(cond, what)                                              \
  do {                                                                           \
    if (!(cond)) {                                                               \
      std::fprintf(stderr, "check failed: %s (%s)\n", #cond, std::string(what).c_str()); \
      std::abort();                                                              \
    }                                                                            \
  } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace orvate::midi;
  const SmfReadResult read = ReadSmf(std::string_view(reinterpret_cast<const char*>(data), size));
  // A file the reader refuses must still explain itself: the error has to be non-empty and fit on
  // one line.
  if (!read.Ok) {
    MIDI_FUZZ_CHECK(!read.Error.empty() && read.Error.find('\n') == std::string::npos, read.Error);
    return 0;
  }
  ImportOptions options;
  // The last byte's low bit picks 12 or 4 rows a quarter note; both divide 24, so the option check
  // in PlanImport never rejects them and both grids get exercised.
  options.RowsPerBeat = size > 0 && (data[size - 1] & 1) ? 12 : 4;
  options.SourceName = "fuzz.mid";
  ImportPlan plan = PlanImport(read.File, options);
  if (!plan.Ok) {
    MIDI_FUZZ_CHECK(!plan.Error.empty() && plan.Error.find('\n') == std::string::npos, plan.Error);
    return 0;
  }
  std::vector<std::string> names;
  orvate::TMemoryFiles files;
  // Each family gets its bundled instrument in memory under the same name the score will cite, so
  // names[i] matches Families[i] as RenderScore expects.
  for (const std::string& f : plan.Families) {
    names.push_back(f + ".xi");
    files.Add(f + ".xi", BundledInstrument(f));
  }
  const std::string score = RenderScore(plan, names, options);
  orvate::TCompileRequest request;
  request.Score = score;
  request.Files = &files;
  // Warnings are asked for so that the check below can require there be none.
  request.WantWarnings = true;
  const orvate::TCompileOutcome out = orvate::CompileScore(request);
  MIDI_FUZZ_CHECK(out.Result.Success, out.Diagnostic.MessageUtf8 + "\n" + score);
  MIDI_FUZZ_CHECK(out.Warnings.empty(), (out.Warnings.empty() ? "" : out.Warnings[0].TextEnglish) + "\n" + score);
  const orvate::midi::test::XmImage xm = orvate::midi::test::ReadXm(out.Module);
  MIDI_FUZZ_CHECK(xm.Ok, "module");
  // Counts every cell holding a note from 1 to 96 in each pattern the order plays, so a pattern
  // listed twice is counted twice; other note values in a cell are not counted.
  int64_t struck = 0;
  for (int p : xm.Order) {
    // An order entry past the pattern list aborts here, before the index below would read out of
    // range.
    MIDI_FUZZ_CHECK(p < static_cast<int>(xm.Patterns.size()), "order");
    for (const auto& row : xm.Patterns[static_cast<std::size_t>(p)])
      for (const auto& cell : row) struck += cell.Note >= 1 && cell.Note <= 96;
  }
  MIDI_FUZZ_CHECK(struck == plan.Report.NotesWritten, std::to_string(struck) + " struck, " +
                                                          std::to_string(plan.Report.NotesWritten) + " written");
  return 0;
}
