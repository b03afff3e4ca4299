// The import report: lines for standard error and a JSON document.
#include <string>

#include "Converter.h"

namespace orvate::midi {
namespace {

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      const char* hex = "0123456789abcdef";
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Keys come out in the map's sorted order; a comma goes before an entry only once the text holds
// more than the opening brace.
std::string JsonCounts(const std::map<std::string, int64_t>& m) {
  std::string out = "{";
  for (const auto& [k, v] : m) out += (out.size() > 1 ? "," : "") + JsonString(k) + ":" + std::to_string(v);
  return out + "}";
}

// Adds an s unless the count is exactly one: Count(0, "row") gives "0 rows", Count(1, "row") gives
// "1 row".
std::string Count(int64_t n, const char* thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

int64_t Sum(const std::map<std::string, int64_t>& m) {
  int64_t s = 0;
  for (const auto& [k, v] : m) s += v;
  return s;
}

}  // namespace

// The first line names the score; every following line is indented by two spaces, and sections
// with nothing in them are left out.
std::string ReportText(const ImportPlan& plan, const std::string& scoreName) {
  const ImportReport& r = plan.Report;
  std::string out = "orvatek-midi: wrote " + scoreName + "\n";
  out += "  notes: " + std::to_string(r.NotesRead) + " read, " + std::to_string(r.NotesWritten) + " written, " +
         std::to_string(r.NotesMoved) + " moved by rounding to the grid (largest move " +
         std::to_string(r.LargestMoveTicks) + " ticks), " + std::to_string(r.NotesMovedByOctaves) +
         " moved by octaves into range\n";
  if (!r.Dropped.empty()) {
    // Each reason ends with a semicolon; the last one is then swapped for the newline, which needs
    // the map non-empty.
    out += "  dropped: " + std::to_string(Sum(r.Dropped)) + " notes:";
    for (const auto& [why, count] : r.Dropped) out += " " + std::to_string(count) + " " + why + ";";
    out.back() = '\n';
  }
  out += "  channels used: " + std::to_string(r.ChannelsUsed) + " of 32; " + Count(r.Patterns, "pattern") + ", " +
         std::to_string(r.OrderLength) + " in the order, " + Count(r.Rows, "row") + "\n";
  out += "  tempo: " + std::to_string(r.Tempo) + ", " + Count(r.TempoChanges, "change");
  for (const std::string& c : r.TempoClamped) out += "; clamped " + c;
  out += "\n";
  if (!r.Ignored.empty()) {
    out += "  not imported:";
    for (const auto& [what, count] : r.Ignored) out += " " + what + " (" + Count(count, "event") + ");";
    out.back() = '\n';
  }
  return out;
}

std::string ReportJson(const ImportPlan& plan, const std::string& sourceName, const std::string& scoreName,
                       const std::vector<std::string>& instrumentFiles) {
  const ImportReport& r = plan.Report;
  std::string out = "{\"format\":\"orvate-midi-import\",\"version\":1,\n";
  out += "\"source\":" + JsonString(sourceName) + ",\"score\":" + JsonString(scoreName) + ",\n";
  // The speed is 24 divided by the rows a quarter note, 4 giving 6; this relies on PlanImport
  // having accepted only divisors of 24.
  out += "\"rows_per_beat\":" + std::to_string(plan.RowsPerBeat) + ",\"speed\":" + std::to_string(24 / plan.RowsPerBeat) +
         ",\"tempo\":" + std::to_string(r.Tempo) + ",\"tempo_changes\":" + std::to_string(r.TempoChanges) +
         ",\"tempo_clamped\":[";
  // A comma goes before every element except the first.
  for (std::size_t i = 0; i < r.TempoClamped.size(); ++i) out += (i ? "," : "") + JsonString(r.TempoClamped[i]);
  out += "],\n\"notes_read\":" + std::to_string(r.NotesRead) + ",\"notes_written\":" + std::to_string(r.NotesWritten) +
         ",\"notes_moved_by_rounding\":" + std::to_string(r.NotesMoved) +
         ",\"largest_move_ticks\":" + std::to_string(r.LargestMoveTicks) +
         ",\"notes_moved_by_octaves\":" + std::to_string(r.NotesMovedByOctaves) + ",\n";
  out += "\"notes_dropped\":" + std::to_string(Sum(r.Dropped)) + ",\"dropped\":" + JsonCounts(r.Dropped) +
         ",\"not_imported\":" + JsonCounts(r.Ignored) + ",\n";
  out += "\"channels_used\":" + std::to_string(r.ChannelsUsed) + ",\"patterns\":" + std::to_string(r.Patterns) +
         ",\"order_length\":" + std::to_string(r.OrderLength) + ",\"rows\":" + std::to_string(r.Rows) + ",\n";
  out += "\"instruments\":[";
  // Stops at the shorter of the two lists, so a short file list never indexes past its end.
  for (std::size_t i = 0; i < plan.Families.size() && i < instrumentFiles.size(); ++i)
    out += std::string(i ? "," : "") + "{\"family\":" + JsonString(plan.Families[i]) +
           ",\"file\":" + JsonString(instrumentFiles[i]) + "}";
  out += "]}\n";
  return out;
}

}  // namespace orvate::midi
