// The score text of an import plan.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "Converter.h"

namespace orvate::midi {
namespace {

constexpr int64_t kPatternRows = 64;

// Lengths in the language's notation at one speed: note values, dotted values, two of them tied
// with ^, or *n rows.
class Lengths {
 public:
  explicit Lengths(int speed) {
    struct Term {
      std::string text;
      int rows;
    };
    std::vector<Term> terms;
    for (int n : {1, 2, 4, 8, 16, 32, 64, 3, 6, 12, 24, 48, 96}) {
      if (96 % n != 0 || (96 / n) % speed != 0) continue;
      const int rows = 96 / n / speed;
      terms.push_back({std::to_string(n), rows});
      single_[rows] = std::to_string(n);
      if (rows % 2 == 0) terms.push_back({std::to_string(n) + ".", rows + rows / 2});
      if (rows % 4 == 0) terms.push_back({std::to_string(n) + "..", rows + rows / 2 + rows / 4});
    }
    for (int r = 1; r <= kPatternRows; ++r) {
      std::string best;
      for (const Term& t : terms)
        if (t.rows == r && (best.empty() || t.text.size() < best.size())) best = t.text;
      if (best.empty())
        for (const Term& a : terms)
          for (const Term& b : terms)
            if (a.rows >= b.rows && a.rows + b.rows == r) {
              const std::string text = a.text + "^" + b.text;
              if (best.empty() || text.size() < best.size()) best = text;
            }
      text_[r] = best.empty() ? "*" + std::to_string(r) : best;
    }
  }
  // How a length of `rows` is written when the channel's default length is `defaultRows`.
  std::string Of(int64_t rows, int64_t defaultRows) const {
    if (rows == defaultRows) return "";
    return text_[static_cast<std::size_t>(rows)];
  }
  // The plain note value for `l`, when there is one.
  const std::string* Single(int64_t rows) const {
    auto it = single_.find(static_cast<int>(rows));
    return it == single_.end() ? nullptr : &it->second;
  }

 private:
  std::string text_[kPatternRows + 1];
  std::map<int, std::string> single_;
};

// What a channel plays in one pattern: rows relative to the pattern.
struct Item {
  int64_t Row = 0;
  int64_t Rows = 0;
  bool Struck = true;  // false: the note goes on from the pattern before
  PlannedNote Note;
};

struct ChannelPart {
  std::vector<Item> Items;
  bool KeyOffFirst = false;  // a note ended on the boundary: cut it on row 0
  bool Empty() const { return Items.empty() && !KeyOffFirst; }
};

// Channel settings as the text has left them (they carry from pattern to pattern in text order).
struct TextState {
  int Octave = 4;
  int64_t DefaultRows = 24;
  int Volume = 64;
  int Panning = 8;
  int Instrument = 1;
};

std::string Serialize(const std::vector<ChannelPart>& parts, const std::vector<TempoMark>& tempos, int64_t rows) {
  std::string key = std::to_string(rows) + ";";
  for (const ChannelPart& p : parts) {
    key += p.KeyOffFirst ? "k" : "";
    for (const Item& i : p.Items)
      key += std::to_string(i.Row) + "," + std::to_string(i.Rows) + "," + (i.Struck ? "s" : "c") +
             std::to_string(i.Note.Pitch) + "," + std::to_string(i.Note.Instrument) + "," +
             std::to_string(i.Note.Volume) + "," + std::to_string(i.Note.Panning) + " ";
    key += "|";
  }
  for (const TempoMark& t : tempos) key += std::to_string(t.Row) + "t" + std::to_string(t.Bpm) + " ";
  return key;
}

class Line {
 public:
  explicit Line(int64_t barRows) : barRows_(barRows) {}
  // A token that starts on `row`: a new line at each bar.
  void Add(const std::string& token, int64_t row) {
    if (token.empty()) return;
    if (row != lastRow_ && row % barRows_ == 0 && !text_.empty() && !fresh_) {
      text_ += "\n ";
      fresh_ = true;
    }
    text_ += ' ';
    text_ += token;
    fresh_ = false;
    lastRow_ = row;
  }
  const std::string& Text() const { return text_; }

 private:
  int64_t barRows_;
  int64_t lastRow_ = -1;
  bool fresh_ = true;
  std::string text_;
};

const char* const kNames[12] = {"c", "c+", "d", "d+", "e", "f", "f+", "g", "g+", "a", "a+", "b"};

std::string ChannelText(const ChannelPart& part, int64_t patternRows, TextState& st, const Lengths& len,
                        int64_t barRows) {
  Line line(barRows);
  // The default length: the commonest length of the struck notes, when it is a plain note value.
  std::map<int64_t, int> counts;
  for (const Item& i : part.Items)
    if (i.Struck) ++counts[i.Rows];
  int64_t common = 0;
  int most = 0;
  for (const auto& [rows, count] : counts)
    if (count > most && len.Single(rows)) common = rows, most = count;
  if (most >= 2 && common != st.DefaultRows) {
    line.Add("l" + *len.Single(common), 0);
    st.DefaultRows = common;
  }
  int64_t cursor = 0;
  bool keyOff = part.KeyOffFirst;
  auto rest = [&](int64_t to) {
    if (to <= cursor) return;
    line.Add((keyOff ? "w" : "r") + len.Of(to - cursor, st.DefaultRows), cursor);
    keyOff = false;
    cursor = to;
  };
  for (const Item& i : part.Items) {
    rest(i.Row);
    keyOff = false;
    if (i.Struck) {
      std::string settings;
      auto put = [&settings](const std::string& t) { settings += (settings.empty() ? "" : " ") + t; };
      const PlannedNote& n = i.Note;
      if (n.Instrument + 1 != st.Instrument) put("@" + std::to_string(st.Instrument = n.Instrument + 1));
      if (n.Volume != st.Volume) put("v" + std::to_string(st.Volume = n.Volume));
      if (n.Panning != st.Panning) put("p" + std::to_string(st.Panning = n.Panning));
      const int octave = (n.Pitch - 1) / 12 + 1;
      if (octave == st.Octave + 1) put(">");
      else if (octave == st.Octave - 1) put("<");
      else if (octave != st.Octave) put("o" + std::to_string(octave));
      st.Octave = octave;
      line.Add(settings + (settings.empty() ? "" : " ") + kNames[(n.Pitch - 1) % 12] + len.Of(i.Rows, st.DefaultRows),
               i.Row);
    } else {
      // Still sounding from the pattern before: nothing to strike, only its end to mark. A tie
      // would not do: a pattern is reused after other patterns than the one before it in the text.
      const int octave = (i.Note.Pitch - 1) / 12 + 1;
      line.Add("r" + len.Of(i.Rows, st.DefaultRows) + " /* o" + std::to_string(octave) + " " +
                   kNames[(i.Note.Pitch - 1) % 12] + " held */",
               i.Row);
      keyOff = i.Row + i.Rows < patternRows;
    }
    cursor = i.Row + i.Rows;
  }
  // Every channel rests to the pattern's end, so that the bars of all channels end on one row.
  rest(patternRows);
  return line.Text();
}

std::string Comment(const std::string& text) {
  std::string out;
  for (unsigned char c : text) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  return out;
}

}  // namespace

std::string RenderScore(ImportPlan& plan, const std::vector<std::string>& instrumentFiles,
                        const ImportOptions& options) {
  const int speed = 24 / plan.RowsPerBeat;
  const Lengths len(speed);
  const int64_t barRows = 4 * plan.RowsPerBeat;
  const int64_t total = std::max<int64_t>(plan.TotalRows, 1);
  const int64_t patternCount = (total + kPatternRows - 1) / kPatternRows;

  std::vector<std::size_t> next(plan.Voices.size(), 0);  // first note of each voice not yet past
  std::vector<int64_t> lastEnd(plan.Voices.size(), -1);
  std::size_t tempoAt = 0;
  std::map<std::string, int> seen;
  std::vector<int> order;
  std::vector<TextState> states(plan.Voices.size());
  std::string body;
  int distinct = 0;
  for (int64_t p = 0; p < patternCount; ++p) {
    const int64_t base = p * kPatternRows;
    // The last pattern keeps one row past the last note, for its key-off.
    const int64_t rows = std::min(kPatternRows, total + 1 - base);
    std::vector<ChannelPart> parts(plan.Voices.size());
    for (std::size_t v = 0; v < plan.Voices.size(); ++v) {
      const std::vector<PlannedNote>& notes = plan.Voices[v].Notes;
      ChannelPart& part = parts[v];
      std::size_t i = next[v];
      part.KeyOffFirst = base > 0 && lastEnd[v] == base && (i >= notes.size() || notes[i].Start != base);
      for (; i < notes.size() && notes[i].Start < base + rows; ++i) {
        const PlannedNote& n = notes[i];
        Item item;
        item.Row = std::max(n.Start, base) - base;
        item.Rows = std::min(n.End, base + rows) - base - item.Row;
        item.Struck = n.Start >= base;
        item.Note = n;
        part.Items.push_back(item);
        lastEnd[v] = n.End;
        if (n.End > base + rows) break;  // goes on into the next pattern
      }
      next[v] = i;
    }
    std::vector<TempoMark> tempos;
    for (; tempoAt < plan.Tempos.size() && plan.Tempos[tempoAt].Row < base + rows; ++tempoAt)
      tempos.push_back({plan.Tempos[tempoAt].Row - base, plan.Tempos[tempoAt].Bpm});
    const std::string key = Serialize(parts, tempos, rows);
    auto found = seen.find(key);
    if (found != seen.end()) {
      order.push_back(found->second);
      continue;
    }
    const int number = distinct++;
    seen.emplace(key, number);
    order.push_back(number);
    body += "\n#pt " + std::to_string(number) + "   // rows " + std::to_string(base) + "-" +
            std::to_string(base + rows - 1) + "\n";
    for (std::size_t v = 0; v < parts.size(); ++v) {
      const bool first = v == 0;
      if (!first && parts[v].Empty()) continue;
      std::string text = ChannelText(parts[v], rows, states[v], len, barRows);
      if (first && !tempos.empty()) {
        std::string lane;
        int64_t at = 0;
        for (const TempoMark& t : tempos) {
          if (t.Row > at) lane += " r*" + std::to_string(t.Row - at);
          lane += " @t " + std::to_string(t.Bpm);
          at = t.Row;
        }
        text = " |" + text + "\n  |" + lane + " ||";
      }
      body += "#ch " + std::to_string(v + 1) + text + "\n";
    }
  }

  plan.Report.Patterns = distinct;
  plan.Report.OrderLength = static_cast<int>(order.size());
  std::string out;
  out += "// Imported from \"" + Comment(options.SourceName) + "\" by orvatek-midi: " +
         std::to_string(plan.RowsPerBeat) + " rows a quarter note (#speed " + std::to_string(speed) + "), " +
         std::to_string(patternCount) + (patternCount == 1 ? " pattern" : " patterns") + " of 64 rows.\n";
  if (!options.ReportComment.empty())
    out += "// " + Comment(options.ReportComment) + "\n";
  else
    out += options.ReportName.empty()
               ? "// The import report went to standard error (--report FILE keeps it as JSON).\n"
               : "// Import report: " + Comment(options.ReportName) + "\n";
  out += "// Channels:\n";
  for (std::size_t v = 0; v < plan.Voices.size();) {
    std::size_t w = v;
    while (w + 1 < plan.Voices.size() && plan.Voices[w + 1].Label == plan.Voices[v].Label) ++w;
    out += "//   " + (w == v ? std::to_string(v + 1) : std::to_string(v + 1) + "-" + std::to_string(w + 1)) + ": " +
           Comment(plan.Voices[v].Label) + "\n";
    v = w + 1;
  }
  if (!plan.SongName.empty()) out += "#songname \"" + plan.SongName + "\"\n";
  for (std::size_t i = 0; i < plan.Families.size(); ++i)
    out += "#instrument \"" + instrumentFiles[i] + "\"   // @" + std::to_string(i + 1) + ": " + plan.Families[i] + "\n";
  out += "#speed " + std::to_string(speed) + "\n#tempo " + std::to_string(plan.InitialTempo) + "\n#setorder ";
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i > 0) out += (i % 16 == 0) ? ",\n  " : ", ";
    out += std::to_string(order[i]);
  }
  out += "\n";
  out += body;
  return out;
}

}  // namespace orvate::midi
