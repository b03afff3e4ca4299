// The cell warnings go over a channel's cells in runs: a cell that warns is found wherever it
// sits in a run, the first and last of one, one past it, and twice in one channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "compiler/CompileCall.h"
#include "compiler/Warnings.h"
#include "xm/xmfU.h"
#include "support/TempDir.h"
#include "support/XiWriter.h"

namespace orvate {
namespace {

struct ScanCase {
  const char* code;
  const char* command;  // stands in for the note at each of the positions
  std::vector<int> at;  // the notes (from 0) it stands in for
};

// One line of 24 one-row notes, each 4 bytes ("c*1 "), the command at the given notes.
std::string Line(const ScanCase& k) {
  std::string line;
  for (int i = 0; i < 24; ++i) {
    bool here = false;
    for (int a : k.at) here = here || a == i;
    line += here ? k.command : "c*1 ";
  }
  return line;
}

TEST(CellWarningsScan, FoundWhereverTheCellSits) {
  testsupport::TempDir dir;
  testsupport::XiInstrument xi;
  xi.name = "Square";
  xi.samples.push_back(testsupport::XiSample::Of("Square", testsupport::wave::Square(64, 32, 100), false,
                                                 testsupport::kForwardLoop, 0, 64));
  testsupport::WriteFile(dir / "square.xi", xi.Bytes());
  const std::vector<ScanCase> cases = {
      {"midi-effect", "@midi 9 c*1 ", {0}},
      {"midi-effect", "@midi 9 c*1 ", {1}},
      {"midi-effect", "@midi 9 c*1 ", {7}},
      {"midi-effect", "@midi 9 c*1 ", {8}},
      {"midi-effect", "@midi 9 c*1 ", {15}},
      {"midi-effect", "@midi 9 c*1 ", {17}},
      {"midi-effect", "@midi 9 c*1 ", {23}},
      {"midi-effect", "@midi 9 c*1 ", {2, 11}},
      {"effect-beside-volume-portamento", "%g 3 @por 5 r*1 ", {0}},
      {"effect-beside-volume-portamento", "%g 3 @por 5 r*1 ", {9}},
      {"effect-beside-volume-portamento", "%g 3 @por 5 r*1 ", {16}},
      {"effect-beside-volume-portamento", "%g 3 @por 5 r*1 ", {22}},
      {"note-on-missing-instrument", "@2 c*1 @1 ", {0}},
      {"note-on-missing-instrument", "@2 c*1 @1 ", {6}},
      {"note-on-missing-instrument", "@2 c*1 @1 ", {8}},
      {"note-on-missing-instrument", "@2 c*1 @1 ", {23}},
      // Once per instrument: the second note on it says nothing.
      {"note-on-missing-instrument", "@2 c*1 @1 ", {3, 12}},
  };
  for (const ScanCase& k : cases) {
    const std::string line = Line(k);
    SCOPED_TRACE(line);
    const std::string score = "#instrument \"square.xi\"\n#setorder 0\n" + line + "\n";
    TCompileRequest request;
    request.Score = score;
    request.BaseDir = dir.path() + "/";
    request.WantWarnings = true;
    const TCompileOutcome out = CompileScore(request);
    ASSERT_TRUE(out.Result.Success) << out.Diagnostic.MessageUtf8;
    // Where each command starts on its line: every note before it is 4 bytes, every command
    // before it its own length.
    std::vector<int> columns;
    const std::string command = k.command;
    for (std::size_t at = line.find(command); at != std::string::npos; at = line.find(command, at + 1))
      columns.push_back(static_cast<int>(at));
    if (std::string(k.code) == "note-on-missing-instrument") columns.resize(1);
    ASSERT_EQ(out.Warnings.size(), columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const TWarning& w = out.Warnings[i];
      EXPECT_EQ(w.Code, k.code);
      ASSERT_TRUE(w.HasSpan);
      EXPECT_EQ(w.Span.Line, 3);
      // The porta's warning points at its effect, the instrument's at the note, the effect 35's
      // at the command's start.
      const std::string code = k.code;
      const int within = code == "effect-beside-volume-portamento" ? 5 : code == "note-on-missing-instrument" ? 3 : 0;
      EXPECT_EQ(w.Span.Column, columns[i] + within);
    }
  }
}

// The first cell at or past the pattern's rows, found from the end: a table of channels with no
// cell, none past, every cell past, and 1 to 9 past (the search beyond the first four from the
// end), each against a count from the start.
TEST(CellWarningsScan, FirstCellPastTheEnd) {
  const struct {
    std::vector<int> rows;
    int32_t patternRows;
  } cases[] = {
      {{}, 8},
      {{0, 3, 7}, 8},
      {{0, 3, 7, 8}, 8},
      {{8, 9}, 8},
      {{0, 8, 9, 10}, 8},
      {{0, 1, 8, 9, 10, 11}, 8},
      {{0, 1, 8, 9, 10, 11, 12}, 8},
      {{0, 1, 2, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 8},
      {{8, 9, 10, 11, 12, 13}, 8},
      {{0, 1, 2, 3, 4, 5}, 0},
      {{65535}, 65535},
      {{65534, 65535}, 65535},
  };
  for (const auto& c : cases) {
    std::vector<TXMCell> cells;
    for (const int row : c.rows) {
      TXMCell cell;
      cell.Row = static_cast<uint16_t>(row);
      cells.push_back(cell);
    }
    std::size_t inside = 0;
    while (inside < cells.size() && int32_t{cells[inside].Row} < c.patternRows) ++inside;
    const TXMCell* const begin = cells.data();
    EXPECT_EQ(FirstPastEnd(begin, begin + cells.size(), c.patternRows) - begin, static_cast<std::ptrdiff_t>(inside))
        << c.rows.size() << " cells, " << c.patternRows << " rows";
  }
}

}  // namespace
}  // namespace orvate
