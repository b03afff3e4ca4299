// The command-line driver on fuzzed arguments and a fuzzed score file.
// Input: the score's bytes, then the arguments, each after a zero byte. Every plain argument is
// kept inside the sandbox: separators in it become "_" and the sandbox directory is put in
// front of it, so no run can read or replace a file elsewhere.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzSandbox.h"
#include "app/Console.h"
#include "app/Driver.h"
#include "source/MessageTable.h"
#include "source/Messages.h"

namespace {

constexpr std::size_t kMaxArgs = 8;

#define FUZZ_CHECK(cond)                                                   \
  do {                                                                     \
    if (!(cond)) {                                                         \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      std::abort();                                                        \
    }                                                                      \
  } while (0)

// Valid UTF-8, plain ASCII included.
bool ValidUtf8(const std::string& text) {
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  return ascii || orvate::LooksLikeUtf8(text);
}

std::string Trimmed(const std::string& arg) {
  std::size_t b = 0, e = arg.size();
  while (b < e && static_cast<unsigned char>(arg[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(arg[e - 1]) <= 32) --e;
  return arg.substr(b, e - b);
}

std::string Confine(std::string arg) {
  std::size_t b = 0;
  while (b < arg.size() && static_cast<unsigned char>(arg[b]) <= 32) ++b;
  for (std::size_t i = b; i < arg.size(); ++i) {
    // A leading "/" stays: with no other "/" behind it the argument is an option.
    if (arg[i] == '\\' || (arg[i] == '/' && i > b)) arg[i] = '_';
  }
  if (b == arg.size() || arg[b] == '-' || arg[b] == '/') return arg;
  return arg.substr(0, b) + orvate::fuzz::SandboxDir() + arg.substr(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  for (std::size_t from = 0;;) {
    const std::size_t zero = input.find('\0', from);
    parts.push_back(input.substr(from, zero == std::string::npos ? std::string::npos : zero - from));
    if (zero == std::string::npos || parts.size() > kMaxArgs) break;
    from = zero + 1;
  }
  // The driver's compiler has no step budget; without loop closes and macro calls every score
  // is compiled in time linear in its length. The compile fuzzer covers those commands.
  for (char& c : parts[0]) {
    if (c == ')' || c == ']' || c == '$') c = ' ';
  }
  {
    std::ofstream score(orvate::fuzz::SandboxDir() + "s.mml", std::ios::binary);
    score.write(parts[0].data(), static_cast<std::streamsize>(parts[0].size()));
  }
  // The value after "-lang" names a language, never a file: it is passed as it is.
  std::vector<std::string> args;
  bool strict = false, gnu = false, warn = false;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string option = Trimmed(i > 1 ? parts[i - 1] : std::string());
    args.push_back(option == "-lang" || option == "/lang" ? parts[i] : Confine(parts[i]));
    const std::string arg = Trimmed(parts[i]);
    strict = strict || arg == "-strict" || arg == "/strict";
    gnu = gnu || arg == "-gnu" || arg == "/gnu";
    warn = warn || arg == "-warn" || arg == "/warn";
  }

  std::string out, err;
  orvate::TConsole console(&out, orvate::TConsoleMode::Cp932, &err);
  const int code = orvate::RunDriver(args, console);

  // The banner first, whole lines, and exit code 1 only after the log message (2 only when asked
  // for). Lines are cp932 with CR LF, or, once "-utf8" or "-lang en" asked for it, valid UTF-8 with LF.
  const bool english = console.Mode() == orvate::TConsoleMode::English;
  const bool utf8 = console.Mode() == orvate::TConsoleMode::Utf8 || english;
  const auto text = [utf8, english](const char* cp932) {
    if (english) return orvate::EnglishReason(cp932).Text + "\n";
    return (utf8 ? orvate::SystemTextToUtf8(cp932) : std::string(cp932)) + (utf8 ? "\n" : "\r\n");
  };
  const std::string banner = text(orvate::msg::kBanner);
  FUZZ_CHECK(out.compare(0, banner.size(), banner) == 0);
  FUZZ_CHECK(out.back() == '\n' && (!utf8 || orvate::LooksLikeUtf8(out)));
  if (!utf8) FUZZ_CHECK(out.compare(out.size() - 2, 2, "\r\n") == 0);
  const auto endsWith = [&out](const std::string& line) {
    return out.size() >= line.size() && out.compare(out.size() - line.size(), line.size(), line) == 0;
  };
  FUZZ_CHECK(code == 0 || (code == 2 && strict) ||
             (code == 1 && (endsWith(text(orvate::msg::kLogNotWritten)) ||
                            endsWith(text(orvate::msg::kMapNotWritten)))));
  // Warnings follow a verdict of success only, and stay off standard output; the lines for
  // editors are UTF-8 with LF whatever the console prints, after the "-warn" lines, which are in the
  // console's encoding.
  if (!gnu) {
    FUZZ_CHECK(err.empty() || endsWith(text(orvate::msg::kSuccess)));
  } else {
    FUZZ_CHECK(err.empty() || err.back() == '\n');
    // The console's lines end in CR LF; a file name in an editors' line may hold CR or LF bytes
    // of its own, so the editors' lines may start after any CR LF (or at the start).
    bool valid = ValidUtf8(err);
    if (warn && !utf8) {
      for (std::size_t crlf = err.find("\r\n"); !valid && crlf != std::string::npos;
           crlf = err.find("\r\n", crlf + 2)) {
        valid = ValidUtf8(err.substr(crlf + 2));
      }
    }
    FUZZ_CHECK(valid);
  }

  orvate::fuzz::ResetSandbox();
  return 0;
}
