/*
 * Writes console lines in one of three modes held in FMode, which picks both the text and the line
 * end: cp932 lines end in CR LF, UTF-8 and English lines in LF. Standard-output lines pass through
 * Emit, and standard-error lines through ErrorLine or RawErrorLine. Each appends to its capture
 * string when one was given, else WriteAll pushes the bytes to descriptor 1 or 2. ModeForTerminal
 * picks the starting mode from standard output and the locale variables.
 */
#include "app/Console.h"

#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <string>

#include "source/MessageTable.h"

namespace orvate {

namespace {

// A null value gives false. The copy is lowercased so that both "en_US.UTF-8" and "C.utf8" match.
bool NamesUtf8(const char* value) {
  if (value == nullptr) return false;
  std::string v(value);
  for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return v.find("utf-8") != std::string::npos || v.find("utf8") != std::string::npos;
}

}  // namespace

TConsoleMode TConsole::ModeForTerminal() {
  // Output that is piped or redirected keeps cp932 whatever the locale says.
  if (!::isatty(1)) return TConsoleMode::Cp932;
  // The first non-empty variable decides, so an empty LC_ALL falls through, while
  // LC_CTYPE="ja_JP.SJIS" gives Cp932 even when LANG names UTF-8.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return NamesUtf8(value) ? TConsoleMode::Utf8 : TConsoleMode::Cp932;
  }
  return TConsoleMode::Cp932;
}

void TConsole::ErrorLine(std::string_view cp932, std::string_view utf8, std::string_view english) {
  // English text is used only here; the cp932 text also decides the CR LF ending.
  std::string line(FMode == TConsoleMode::Cp932 ? cp932 : FMode == TConsoleMode::Utf8 ? utf8 : english);
  line += FMode == TConsoleMode::Cp932 ? "\r\n" : "\n";
  if (FErrCapture != nullptr) FErrCapture->append(line);
  else WriteAll(2, line);
}

void TConsole::TwinLine(std::string_view cp932, std::string_view utf8) {
  // There is no English text, so English mode prints the UTF-8 one.
  std::string line(FMode == TConsoleMode::Cp932 ? cp932 : utf8);
  line += FMode == TConsoleMode::Cp932 ? "\r\n" : "\n";
  Emit(line);
}

void TConsole::RawErrorLine(std::string_view utf8) {
  // Ends in LF even in cp932 mode.
  std::string line(utf8);
  line += '\n';
  if (FErrCapture != nullptr) FErrCapture->append(line);
  else WriteAll(2, line);
}

void TConsole::Emit(std::string_view bytes) {
  if (FCapture != nullptr) FCapture->append(bytes);
  else WriteAll(1, bytes);
}

void TConsole::WriteAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // A write may take fewer bytes than asked; the loop goes on from where it stopped.
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      // An interrupted call is retried; any other error drops the rest of the line.
      if (errno == EINTR) continue;
      return;  // nobody is listening; the exit code still tells
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void TConsole::Line(std::initializer_list<TPiece> pieces) {
  std::string line;
  for (const TPiece& piece : pieces) {
    // Cp932 mode copies every piece's bytes unchanged, Arg and Score pieces included.
    if (FMode == TConsoleMode::Cp932) {
      line.append(piece.bytes);
    } else if (piece.kind == TPiece::Text) {
      // English mode replaces a console message with its English text, whatever the message's own
      // encoding.
      line += FMode == TConsoleMode::English ? EnglishReason(piece.bytes).Text : SystemTextToUtf8(piece.bytes);
    } else if (piece.kind == TPiece::Score) {
      line += BytesToUtf8(piece.bytes, piece.enc);
    } else {
      // Arg pieces, the command-line bytes, are taken as UTF-8 in both UTF-8 and English modes.
      line += BytesToUtf8(piece.bytes, TextEncoding::Utf8);
    }
  }
  line += FMode == TConsoleMode::Cp932 ? "\r\n" : "\n";
  Emit(line);
}

}  // namespace orvate
