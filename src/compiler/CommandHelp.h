#pragma once
// What every command, directive and effect does, for people: one table that editors and the
// studio show (in English and Japanese).
#include <string>
#include <string_view>
#include <vector>

namespace orvate {

struct TCommandHelp {
  enum class TKind { Note, Rest, Setting, Directive, Volume, Effect, Structure };
  const char* Name;     // as written: "c", "#pt", "%v", "@vib"
  TKind Kind;
  const char* Alias;    // an effect's "@@" form, else ""
  const char* Code;     // an effect's XM code ("A", "E1"), else ""
  const char* Args;     // the arguments as written after the name ("" when none)
  const char* Range;    // what the arguments accept
  const char* English;  // what it does
  const char* Japanese;
};

const std::vector<TCommandHelp>& CommandHelpTable();
// By name or "@@" alias, without regard to ASCII case; nullptr when none.
const TCommandHelp* FindCommandHelp(std::string_view name);
// The help as Markdown: name, arguments, range, both languages.
std::string CommandHelpMarkdown(const TCommandHelp& help);

// Which language a reader gets: both (the default above), or one of them.
enum class THelpLanguage { Both, English, Japanese };
std::string CommandHelpMarkdown(const TCommandHelp& help, THelpLanguage language);
// What the arguments accept, in Japanese ("" when the help gives no range).
const char* CommandHelpRangeJapanese(const TCommandHelp& help);

}  // namespace orvate
