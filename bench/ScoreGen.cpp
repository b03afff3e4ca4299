/*
 * Builds benchmark scores as text in the compiler's score language, each generator appending
 * CRLF-ended lines to one string: an order table, then for each pattern a "#pt" line and for each
 * channel a "#ch" line followed by its commands. Notes, effects and volume-column commands are
 * picked from fixed tables by index arithmetic on pattern, channel and row, so each output depends
 * only on the size argument. ScoreKinds binds five generators to their benchmark sizes; WideSong
 * and OneLine are called by name.
 */
#include "ScoreGen.h"

#include <string>

namespace orvate::bench {

namespace {

// Note names with and without accidentals, as a composer mixes them.
const char* const kNotes[] = {"c", "d", "e", "f", "g", "a", "b", "c+", "d+", "f+", "g+", "a-"};
// The count comes from sizeof, so an entry added to the table is picked up by every modulo below.
constexpr int kNoteCount = sizeof(kNotes) / sizeof(kNotes[0]);

const char* const kEffects[] = {"@vib 3,4", "@@4 2,8",  "@vs 3",     "@@a -2",    "@porup 16",
                                "@@1 8",    "@pordw 4", "@arp 3,7",  "@@0 4,7",   "@tre 2,2",
                                "@p 128",   "@@8 64",   "@v 48",     "@@c 32",    "@ncut 2",
                                "@@ec 3",   "@fvsup 1", "@@ea 2",    "@t 125",    "@gv 40",
                                "@pbr 2,3", "@@y 1,1",  "@retrig 3", "@envpos 12", "@smpofs 32"};
constexpr int kEffectCount = sizeof(kEffects) / sizeof(kEffects[0]);

const char* const kVolumes[] = {"%v 40", "%p 5", "%c 3", "%d 2", "%a 4", "%b 1", "%u 6", "%h 2", "%l 3", "%r 1"};
constexpr int kVolumeCount = sizeof(kVolumes) / sizeof(kVolumes[0]);

// Appends "#setorder 0,1,...,patterns-1"; for 3 patterns it writes "#setorder 0,1,2". With zero or
// fewer patterns the list is empty and only "#setorder " and the line end are written.
void OrderTable(std::string& s, int patterns) {
  s += "#setorder ";
  for (int p = 0; p < patterns; ++p) {
    if (p > 0) s += ',';
    s += std::to_string(p);
  }
  s += "\r\n";
}

}  // namespace

std::string DenseNotes(int patterns) {
  std::string s = "// dense notes\r\n";
  OrderTable(s, patterns);
  for (int p = 0; p < patterns; ++p) {
    s += "#pt " + std::to_string(p) + "\r\n";
    for (int c = 1; c <= 32; ++c) {
      // The octave cycles with the channel: 3 + c % 3 gives 4, 5, 3 for channels 1, 2, 3.
      s += "#ch " + std::to_string(c) + " l*1 o" + std::to_string(3 + c % 3) + "\r\n";
      for (int r = 0; r < 64; ++r) {
        // Each row steps one note, each channel three and each pattern seven, modulo 12; for p=0,
        // c=1, r=0 the index is 3, "f".
        s += kNotes[(p * 7 + c * 3 + r) % kNoteCount];
        // A line ends after every sixteenth note, so each channel's 64 notes take four lines.
        s += (r % 16 == 15) ? "\r\n" : " ";
      }
    }
  }
  return s;
}

std::string EffectRows(int patterns) {
  std::string s = "// effect and volume-column rows\r\n";
  OrderTable(s, patterns);
  for (int p = 0; p < patterns; ++p) {
    s += "#pt " + std::to_string(p) + "\r\n";
    for (int c = 1; c <= 32; ++c) {
      s += "#ch " + std::to_string(c) + " l*1 o5 v50\r\n";
      for (int r = 0; r < 64; ++r) {
        // One k indexes three tables of 25, 12 and 10 entries, so the pairings shift from row to
        // row; for k=30 the effect is entry 5 ("@@1 8"), the note entry 6 and the volume command
        // entry 0.
        const int k = p + c + r;
        s += kEffects[k % kEffectCount];
        s += ' ';
        // A note every fourth row; the rows between carry a volume-column command and step on.
        if (r % 4 == 0) {
          s += kNotes[k % kNoteCount];
        } else {
          s += kVolumes[k % kVolumeCount];
          s += " _";
        }
        // Four rows go on each line, two spaces apart.
        s += (r % 4 == 3) ? "\r\n" : "  ";
      }
    }
  }
  return s;
}

std::string LoopHeavy(int repeats) {
  constexpr int kPatterns = 16;
  // The size sets only the inner repeat count; the 16 patterns and the outer count of 64 stay
  // fixed, so the commands run grow with repeats.
  std::string s = "// loops: every row re-runs an effect body " + std::to_string(repeats) + " times\r\n";
  OrderTable(s, kPatterns);
  for (int p = 0; p < kPatterns; ++p) {
    s += "#pt " + std::to_string(p) + "\r\n";
    for (int c = 1; c <= 32; ++c) {
      s += "#ch " + std::to_string(c) + " l*1\r\n";
      s += "[ ( @vs 3 %u 2 v48 @@4 3,4 ) " + std::to_string(repeats) + " " + kNotes[(p + c) % kNoteCount] +
           " : @arp 3,7 ] 64\r\n";
    }
  }
  return s;
}

std::string MacroHeavy(int patterns) {
  constexpr int kMacros = 64;
  constexpr int kPhrases = 16;
  std::string s = "// macros\r\n";
  OrderTable(s, patterns);
  for (int m = 0; m < kMacros; ++m) {
    // All 64 note macros are defined before any pattern; macro m holds one effect and the notes (m
    // + 5n) % 12 for n = 0..3.
    s += "$m" + std::to_string(m) + "{ ";
    s += kEffects[m % kEffectCount];
    for (int n = 0; n < 4; ++n) {
      s += ' ';
      s += kNotes[(m + n * 5) % kNoteCount];
    }
    s += " }\r\n";
  }
  for (int f = 0; f < kPhrases; ++f) {
    s += "$phrase" + std::to_string(f) + "{";
    // Each phrase calls four note macros (13f + 7n) % 64; phrase 1 calls $m13, $m20, $m27 and
    // $m34.
    for (int n = 0; n < 4; ++n) s += " $m" + std::to_string((f * 13 + n * 7) % kMacros);
    s += " }\r\n";
  }
  for (int p = 0; p < patterns; ++p) {
    s += "#pt " + std::to_string(p) + "\r\n";
    for (int c = 1; c <= 32; ++c) {
      s += "#ch " + std::to_string(c) + " l*1 o4";
      // Each channel calls the phrases (p + 3c + n) % 16, four per channel.
      for (int n = 0; n < 4; ++n) s += " $phrase" + std::to_string((p + c * 3 + n) % kPhrases);
      s += "\r\n";
    }
  }
  return s;
}

std::string ExtendedRows(int patterns) {
  // "#extendrow" comes before the order table.
  std::string s = "// 1024-row patterns\r\n#extendrow\r\n";
  OrderTable(s, patterns);
  for (int p = 0; p < patterns; ++p) {
    s += "#pt " + std::to_string(p) + "\r\n";
    for (int c = 1; c <= 32; ++c) {
      s += "#ch " + std::to_string(c) + " l*4 o4\r\n";
      for (int r = 0; r < 256; ++r) {
        s += kNotes[(p * 5 + c + r) % kNoteCount];
        s += (r % 16 == 15) ? "\r\n" : " ";
      }
    }
  }
  return s;
}

std::string WideSong(int patterns) {
  // #speed 6: a sixteenth note is one row; every channel fills its pattern's 64 rows.
  std::string s = "// a 16-channel song\r\n#speed 6\r\n#tempo 125\r\n";
  OrderTable(s, patterns);
  s += "$beat{ | o3 c8 r8 c8 r8 c8 r8 c8 r8 | o5 r8 c8 r8 c8 r8 c8 r8 c8 | o6 (c16)16 || }\r\n";
  s += "$fill{ (%d 1 _)4 }\r\n";
  s += "$run{ c16 d16 e16 f16 }\r\n";
  for (int p = 0; p < patterns; ++p) {
    s += "#pt " + std::to_string(p) + "\r\n";
    for (int c = 1; c <= 16; ++c) {
      // The role of a channel is chosen by c % 4 below, so the 16 channels hold four of each kind;
      // k shifts the table picks by five per pattern.
      const int k = p * 5 + c;
      // Instrument 1 + c % 4, volume 40 + c and octave 3 + c % 3 are set per channel.
      s += "#ch " + std::to_string(c) + " @" + std::to_string(1 + c % 4) + " v" + std::to_string(40 + c) + " o" +
           std::to_string(3 + c % 3) + " q-1 l16\r\n";
      switch (c % 4) {
        case 0:  // drums: a macro of three lanes, four bars
          s += "$beat $beat\r\n$beat $beat\r\n";
          break;
        case 1:  // a tune: notes, rests, octave steps and effects, one row each
          for (int n = 0; n < 64; ++n) {
            // Within each 16 rows an effect is added at rows 2 and 10, an octave step up at row 7
            // and down at row 15, and rows 5 and 13 are rests.
            if (n % 8 == 2) s += std::string(kEffects[(k + n) % kEffectCount]) + " ";
            if (n % 16 == 7) s += "> ";
            if (n % 16 == 15) s += "< ";
            s += (n % 8 == 5) ? "r" : kNotes[(k + n) % kNoteCount];
            s += (n % 16 == 15) ? "\r\n" : " ";
          }
          break;
        case 2:  // a bass line in a loop with volume-column slides, a macro fill and a run
          s += "[ c c > c < c " + std::string(kVolumes[k % kVolumeCount]) + " c8 c c ]6 $fill $run $run $run\r\n";
          break;
        default:  // held chord tones with ties, volume changes and effects
          for (int n = 0; n < 4; ++n)
            s += std::string(kNotes[(k + n) % kNoteCount]) + "8 & " + kNotes[(k + n) % kNoteCount] + "8 v" +
                 std::to_string(30 + c + n) + " " + kNotes[(k + n + 4) % kNoteCount] + "4 " +
                 kEffects[(k + n) % kEffectCount] + " " + kNotes[(k + n + 2) % kNoteCount] + "4 r4\r\n";
          break;
      }
    }
  }
  return s;
}

std::string OneLine() { return "#setorder 0 c4\r\n"; }

const std::vector<TScoreKind>& ScoreKinds() {
  // Built once on the first call. The sizes are FullSize, SmallSize and LargeSize; in every entry
  // the large size is four times the small one (16/64, 10/40, 8/32), and for "loops" the sizes are
  // repeat counts, not patterns. Only "extended" sets ExtendedRows.
  static const std::vector<TScoreKind> kinds = {
      {"dense", "256 patterns x 32 channels x 64 one-row notes", 256, 16, 64, false, DenseNotes},
      {"effects", "256 patterns x 32 channels, an effect and a note or volume command on every row", 256, 16,
       64, false, EffectRows},
      {"loops", "16 patterns x 32 channels, loop bodies re-run 40 times on every row", 40, 10, 40, false,
       LoopHeavy},
      {"macros", "256 patterns x 32 channels, 4 phrase macros of 4 note macros each", 256, 16, 64, false,
       MacroHeavy},
      {"extended", "128 patterns of 1024 rows x 32 channels, 256 notes each", 128, 8, 32, true, ExtendedRows},
  };
  return kinds;
}

}  // namespace orvate::bench
