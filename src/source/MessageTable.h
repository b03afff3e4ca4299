#pragma once
// Every text the compiler and its programs show people, in three forms side by side: the
// cp932 bytes the console prints, the same text in UTF-8, and an English rendering. Programs
// that show messages (the console, the studio, the language server) take them from here.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvate {

struct TMessageText {
  const char* Code;     // a stable name for tools ("bad-value"); "" for a piece of a line
  const char* Cp932;    // the constant in source/Messages.h, byte for byte
  const char* Utf8;
  const char* English;
};

// A warning's text; "%d" stands for a number, in the same order in all three forms.
struct TWarningText {
  const char* Code;
  const char* Cp932;
  const char* Utf8;
  const char* English;
};

std::span<const TMessageText> MessageTable();
std::span<const TWarningText> WarningTable();
// The help text, one line an entry (no codes).
std::span<const TMessageText> HelpTable();

// The entry whose cp932 text is exactly this, or null.
const TMessageText* FindMessage(std::string_view cp932);
// The warning of that code, or null.
const TWarningText* FindWarning(std::string_view code);

// A reason as the compiler gives it (cp932, without the position prefix) in English, with its
// code; a text outside the table comes back as its UTF-8 form with the code "".
struct TEnglishReason {
  std::string Text;
  std::string Code;
};
TEnglishReason EnglishReason(std::string_view cp932);
// "stopped at [line Y, column X] 'TOKEN': REASON", the token already in UTF-8.
std::string EnglishStopMessage(int32_t line, int32_t column, std::string_view tokenUtf8, std::string_view reason);
// The prefix of a warning line: "warning at [line Y, column X]: ", or "warning: " without a position.
std::string EnglishWarningPrefix(bool positioned, int32_t line, int32_t column);
// A table pattern with each "%d" replaced by the next number.
std::string FillNumbers(std::string_view pattern, const std::vector<int64_t>& numbers);

}  // namespace orvate
