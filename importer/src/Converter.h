#pragma once
// From the events of a MIDI file to a score: notes placed on a grid of rows, spread over module
// channels as voices, and written as readable text with one pattern per 64 rows.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "SmfReader.h"

namespace orvate::midi {

struct ImportOptions {
  int RowsPerBeat = 4;          // must divide 24
  std::string SourceName;       // the MIDI file's name, for the header comment
  std::string ReportName;       // where the report went, for the header comment ("" for stderr only)
  std::string ReportComment;    // the header's line about the report, when not the program's
  std::size_t MaxNotes = 200'000;
  int64_t MaxRows = 256 * 64;   // 256 patterns of 64 rows
};

struct ImportReport {
  int64_t NotesRead = 0;
  int64_t NotesWritten = 0;
  int64_t NotesMoved = 0;          // start or end moved by the grid
  int64_t LargestMoveTicks = 0;
  int64_t NotesMovedByOctaves = 0;
  std::map<std::string, int64_t> Dropped;  // why -> notes
  std::map<std::string, int64_t> Ignored;  // what -> events
  int ChannelsUsed = 0;
  int Tempo = 120;
  int TempoChanges = 0;            // written as tempo effects
  std::vector<std::string> TempoClamped;  // "300 -> 255 at row 12"
  int Rows = 0;
  int Patterns = 0;                // distinct patterns written
  int OrderLength = 0;
};

struct PlannedNote {
  int64_t Start = 0;   // rows
  int64_t End = 0;     // rows, after Start
  int Pitch = 0;       // module note 1..96
  int Instrument = 0;  // index into ImportPlan::Families
  int Volume = 64;     // 0..64
  int Panning = 8;     // 0..15
};

struct PlannedVoice {
  std::string Label;   // "track 2 \"Piano\", MIDI channel 1"
  std::vector<PlannedNote> Notes;  // in time order, never overlapping
};

struct TempoMark {
  int64_t Row = 0;
  int Bpm = 120;
};

struct ImportPlan {
  bool Ok = false;
  std::string Error;                  // one line, when not Ok
  int RowsPerBeat = 4;
  std::string SongName;
  std::vector<std::string> Families;  // instrument 1, 2, ... by family name ("piano", "kit", ...)
  std::vector<PlannedVoice> Voices;   // module channel 1, 2, ...
  int InitialTempo = 120;
  std::vector<TempoMark> Tempos;      // later changes, on their rows
  int64_t TotalRows = 0;
  ImportReport Report;
};

// The family ("piano", "organ", ...) of a General MIDI program 0..127.
const char* FamilyOfProgram(int program);
// The module note of the kit for a General MIDI drum key, or 0 when the kit has no such sound.
int KitNote(int key);

ImportPlan PlanImport(const SmfFile& file, const ImportOptions& options);

// The score text; instrumentFiles[i] is the file name written for Families[i].
std::string RenderScore(ImportPlan& plan, const std::vector<std::string>& instrumentFiles,
                        const ImportOptions& options);

// The report as lines for standard error, and as JSON.
std::string ReportText(const ImportPlan& plan, const std::string& scoreName);
std::string ReportJson(const ImportPlan& plan, const std::string& sourceName, const std::string& scoreName,
                       const std::vector<std::string>& instrumentFiles);

}  // namespace orvate::midi
