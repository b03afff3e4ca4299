/*
 * Keeps a document's UTF-8 text with an index of line starts, and converts between byte offsets
 * and LSP positions counted in UTF-8 bytes or UTF-16 units. Every text change goes through SetText
 * or Replace, and both rebuild the index, so FLineStarts always matches FText; OffsetOf,
 * PositionOf and TPositionCursor read that index. PathOfUri and UriOfPath map between file: URIs
 * and paths with percent escapes.
 */
#include "Document.h"

#include <algorithm>

namespace orvate::lsp {

void TDocument::SetText(std::string text) {
  FText = std::move(text);
  IndexLines();
}

// Rebuilds FLineStarts from scratch: entry 0 is always 0, and each LF, lone CR or CRLF pair ends a
// line, with the next line starting after it. Example: "a\r\nb\rc" gives starts 0, 3, 5; a
// trailing break adds an empty last line.
void TDocument::IndexLines() {
  FLineStarts.assign(1, 0);
  const std::size_t n = FText.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (FText[i] == '\n') {
      FLineStarts.push_back(i + 1);
    } else if (FText[i] == '\r') {
      // A CR followed by LF is one break: skipping the LF keeps it from starting a second, empty
      // line.
      if (i + 1 < n && FText[i + 1] == '\n') ++i;
      FLineStarts.push_back(i + 1);
    }
  }
}

void TDocument::Replace(std::size_t from, std::size_t to, std::string_view text) {
  // Out-of-range offsets are clamped so that from <= to <= size; a to before from becomes an empty
  // range, which turns the call into an insertion at from.
  from = std::min(from, FText.size());
  to = std::clamp(to, from, FText.size());
  FText.replace(from, to - from, text);
  IndexLines();
}

namespace {

// Bytes of the UTF-8 sequence that starts with b (1 for a stray byte).
std::size_t SequenceLength(unsigned char b) {
  // Continuation bytes are below 0xC0 too, so a walk that starts mid-sequence advances one byte at
  // a time; the bytes after a lead byte are not looked at.
  if (b < 0xC0) return 1;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  return 4;
}

}  // namespace

int64_t CountUnits(std::string_view text, TPositionUnits units) {
  // In UTF-8 units the count is the byte count; otherwise each sequence is one UTF-16 unit, except
  // four-byte ones, which take a surrogate pair. Example: "a€😀" (1+3+4 bytes) gives 8 in UTF-8 and
  // 4 in UTF-16.
  if (units == TPositionUnits::Utf8) return static_cast<int64_t>(text.size());
  int64_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    const std::size_t len = SequenceLength(b);
    count += len == 4 ? 2 : 1;
    i += len;
  }
  return count;
}

bool TDocument::OffsetOf(const TPosition& pos, TPositionUnits units, std::size_t& offset) const {
  if (pos.Line < 0 || pos.Character < 0) return false;
  // A line past the last is answered with the text's end rather than a failure.
  if (static_cast<uint64_t>(pos.Line) >= FLineStarts.size()) {
    offset = FText.size();
    return true;
  }
  const std::size_t start = FLineStarts[static_cast<std::size_t>(pos.Line)];
  // The line's end is the next line's start, or the text's end on the last line; its CR/LF bytes
  // are then stripped, so a Character past the visible text stops before the break.
  std::size_t end = static_cast<std::size_t>(pos.Line) + 1 < FLineStarts.size()
                        ? FLineStarts[static_cast<std::size_t>(pos.Line) + 1]
                        : FText.size();
  while (end > start && (FText[end - 1] == '\n' || FText[end - 1] == '\r')) --end;
  std::size_t i = start;
  int64_t left = pos.Character;
  while (i < end && left > 0) {
    // Each step consumes one UTF-8 sequence and charges its width in the client's units. Example
    // in UTF-16 on "😀x": Character 1 stops at offset 0, inside the pair, and Character 2 gives
    // offset 4.
    const std::size_t len = units == TPositionUnits::Utf8 ? 1 : SequenceLength(static_cast<unsigned char>(FText[i]));
    const int64_t w = units == TPositionUnits::Utf8 ? 1 : (len == 4 ? 2 : 1);
    if (w > left) break;  // inside a surrogate pair: the character's start
    left -= w;
    // Clamped to end so that a sequence cut off by the line end never carries the offset into the
    // line break.
    i = std::min(i + len, end);
  }
  offset = i;
  return true;
}

TPosition TDocument::PositionOf(std::size_t offset, TPositionUnits units) const {
  offset = std::min(offset, FText.size());
  // upper_bound finds the first line start after offset, so the line before it holds the offset;
  // FLineStarts always begins with 0, so the subtraction never goes below zero.
  const auto it = std::upper_bound(FLineStarts.begin(), FLineStarts.end(), offset);
  const std::size_t line = static_cast<std::size_t>(it - FLineStarts.begin()) - 1;
  const std::size_t start = FLineStarts[line];
  // The character is the line's prefix measured in the client's units; an offset inside a
  // multibyte sequence counts that sequence whole.
  return {static_cast<int64_t>(line), CountUnits(std::string_view(FText).substr(start, offset - start), units)};
}

TPosition TPositionCursor::At(std::size_t offset) {
  const std::string& text = FDoc.Text();
  const std::vector<std::size_t>& starts = FDoc.LineStarts();
  offset = std::min(offset, text.size());
  // A backward move invalidates the running count, so the offset's line is found by binary search
  // and counting restarts at its start.
  if (offset < FOffset) {
    // Backwards: start again on the offset's line.
    const auto it = std::upper_bound(starts.begin(), starts.end(), offset);
    FLine = static_cast<std::size_t>(it - starts.begin()) - 1;
    FWalk = starts[FLine];
    FUnitsSoFar = 0;
  } else {
    bool moved = false;
    // Forward moves step through the line starts one by one; only when the line changes is the
    // walk reset, otherwise counting resumes from FWalk.
    while (FLine + 1 < starts.size() && starts[FLine + 1] <= offset) {
      ++FLine;
      moved = true;
    }
    if (moved) {
      FWalk = starts[FLine];
      FUnitsSoFar = 0;
    }
  }
  FOffset = offset;
  // UTF-8 columns are plain byte differences, so FWalk and FUnitsSoFar are not used on this path.
  if (FUnits == TPositionUnits::Utf8) return {static_cast<int64_t>(FLine), static_cast<int64_t>(offset - starts[FLine])};
  // As CountUnits walks: every sequence that starts before the offset counts whole.
  while (FWalk < offset) {
    const std::size_t len = SequenceLength(static_cast<unsigned char>(text[FWalk]));
    FUnitsSoFar += len == 4 ? 2 : 1;
    // FWalk can end past offset when offset falls inside a sequence; a later, larger offset on the
    // same line continues from there without counting that sequence again.
    FWalk += len;
  }
  return {static_cast<int64_t>(FLine), FUnitsSoFar};
}

std::string PathOfUri(std::string_view uri) {
  if (uri.substr(0, 7) != "file://") return "";
  uri.remove_prefix(7);
  // "file://host/path": only the local host is a file here.
  const std::size_t slash = uri.find('/');
  // A URI with no slash after the authority has no path and gives "".
  if (slash == std::string_view::npos) return "";
  const std::string_view host = uri.substr(0, slash);
  if (!host.empty() && host != "localhost") return "";
  uri.remove_prefix(slash);
  std::string path;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    const char c = uri[i];
    // An escape needs two more bytes after '%'; a '%' near the end or followed by non-hex digits
    // is copied as it is.
    if (c == '%' && i + 2 < uri.size() + 0 && i + 2 <= uri.size() - 1) {
      auto hex = [](char h) -> int {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'a' && h <= 'f') return h - 'a' + 10;
        if (h >= 'A' && h <= 'F') return h - 'A' + 10;
        return -1;
      };
      const int hi = hex(uri[i + 1]), lo = hex(uri[i + 2]);
      if (hi >= 0 && lo >= 0) {
        path += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    // Query and fragment end the path only when written literally; an escaped %3F or %23 was
    // decoded above and stays part of the name.
    if (c == '?' || c == '#') break;
    path += c;
  }
  // A decoded NUL byte anywhere rejects the whole URI, giving "" as for a non-file URI.
  if (path.find('\0') != std::string::npos) return "";
  return path;
}

std::string UriOfPath(std::string_view path) {
  static const char* const hex = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char ch : path) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      uri += ch;
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

}  // namespace orvate::lsp
