#pragma once
// Imports MIDI bytes the way the program does and compiles the score through the compile call,
// with the bundled instruments served from memory.
#include <string>
#include <vector>

#include "Converter.h"
#include "Instruments.h"
#include "SmfReader.h"
#include "XmCells.h"
#include "compiler/CompileCall.h"
#include "xm/FileProvider.h"

namespace orvate::midi::test {

struct Imported {
  std::string Error;       // the reader's or the converter's, when it refused
  ImportPlan Plan;
  std::string Score;
  bool Compiled = false;
  std::string CompileMessage;
  std::string Warnings;    // every warning of the compile call, "code: English text" a line
  XmImage Module;
  std::vector<std::vector<XmCell>> Rows;  // every row as played: the patterns in order
};

inline Imported Import(const std::string& bytes, int rowsPerBeat = 4) {
  Imported r;
  const SmfReadResult read = ReadSmf(bytes);
  if (!read.Ok) {
    r.Error = read.Error;
    return r;
  }
  ImportOptions options;
  options.RowsPerBeat = rowsPerBeat;
  options.SourceName = "test.mid";
  r.Plan = PlanImport(read.File, options);
  if (!r.Plan.Ok) {
    r.Error = r.Plan.Error;
    return r;
  }
  std::vector<std::string> names;
  TMemoryFiles files;
  for (const std::string& f : r.Plan.Families) {
    names.push_back(f + ".xi");
    files.Add(f + ".xi", BundledInstrument(f));
  }
  r.Score = RenderScore(r.Plan, names, options);
  TCompileRequest request;
  request.Score = r.Score;
  request.Files = &files;
  request.WantWarnings = true;
  const TCompileOutcome out = CompileScore(request);
  r.Compiled = out.Result.Success;
  r.CompileMessage = out.Diagnostic.MessageUtf8;
  if (!r.Compiled) return r;
  for (const TWarning& w : out.Warnings) r.Warnings += w.Code + ": " + w.TextEnglish + "\n";
  r.Module = ReadXm(out.Module);
  for (int p : r.Module.Order)
    if (p < static_cast<int>(r.Module.Patterns.size()))
      for (const auto& row : r.Module.Patterns[static_cast<std::size_t>(p)]) r.Rows.push_back(row);
  return r;
}

}  // namespace orvate::midi::test
