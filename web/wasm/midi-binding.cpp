// The MIDI importer for the studio's page: MIDI bytes in, the score and the import's report out,
// as a table of 32-bit words pointing at text in the module's memory (valid until the next call).
#include <emscripten/emscripten.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Converter.h"
#include "SmfReader.h"

namespace {

// Words of the result table: success, then pointer and length of the score (or the one-line
// error) and of the report.
enum Slot : int { kOk, kTextPtr, kTextLen, kReportPtr, kReportLen, kSlotCount };

struct TState {
  std::string Text;
  std::string Report;
  int32_t Table[kSlotCount] = {};
};

TState& State() {
  static TState state;
  return state;
}

inline int32_t Addr(const void* p) { return static_cast<int32_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

extern "C" {

// `name` is the file's name (for the header comment); the instruments are named after their
// families ("piano.xi", "kit.xi"), which the page holds among the bundled instruments.
EMSCRIPTEN_KEEPALIVE int32_t* orv_import_midi(const uint8_t* data, int32_t size, const char* name, int32_t nameSize,
                                              int32_t rowsPerBeat) {
  using namespace orvate::midi;
  TState& s = State();
  s.Text.clear();
  s.Report.clear();
  const std::string file(name, static_cast<std::size_t>(nameSize > 0 ? nameSize : 0));
  const SmfReadResult read =
      ReadSmf(std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size > 0 ? size : 0)));
  bool ok = read.Ok;
  if (!ok) s.Text = file + ": " + read.Error;
  if (ok) {
    ImportOptions options;
    options.RowsPerBeat = rowsPerBeat;
    options.SourceName = file;
    options.ReportComment = "The import report is shown in the studio's Problems panel.";
    ImportPlan plan = PlanImport(read.File, options);
    ok = plan.Ok;
    if (!ok) {
      s.Text = file + ": " + plan.Error;
    } else {
      std::vector<std::string> names;
      for (const std::string& f : plan.Families) names.push_back(f + ".xi");
      s.Text = RenderScore(plan, names, options);
      const std::size_t dot = file.rfind('.');
      s.Report = ReportText(plan, (dot == std::string::npos ? file : file.substr(0, dot)) + ".mml");
    }
  }
  s.Table[kOk] = ok ? 1 : 0;
  s.Table[kTextPtr] = Addr(s.Text.data());
  s.Table[kTextLen] = static_cast<int32_t>(s.Text.size());
  s.Table[kReportPtr] = Addr(s.Report.data());
  s.Table[kReportLen] = static_cast<int32_t>(s.Report.size());
  return s.Table;
}

}  // extern "C"
