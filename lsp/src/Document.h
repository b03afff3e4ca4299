#pragma once
// An open document: its UTF-8 text, its lines, and positions in the client's units.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvate::lsp {

enum class TPositionUnits { Utf16, Utf8 };

struct TPosition {
  int64_t Line = 0;
  int64_t Character = 0;
};

class TDocument {
 public:
  void SetText(std::string text);
  const std::string& Text() const { return FText; }
  // The byte offset of a position; a character past its line's end is the line's end, a line
  // past the last is the text's end. False for a negative position.
  bool OffsetOf(const TPosition& pos, TPositionUnits units, std::size_t& offset) const;
  TPosition PositionOf(std::size_t offset, TPositionUnits units) const;
  // Replaces [from, to) by text (offsets as OffsetOf gives them).
  void Replace(std::size_t from, std::size_t to, std::string_view text);

  std::string Uri;
  std::string Path;    // the file's path, "" when the URI is no file
  int64_t Version = 0;
  uint64_t Revision = 0;  // counts every change the server applied

 private:
  void IndexLines();
  std::string FText;
  std::vector<std::size_t> FLineStarts;
};

// Units of UTF-8 bytes text[from, to) in the client's measure.
int64_t CountUnits(std::string_view text, TPositionUnits units);
// The file path of a "file:" URI ("" for others), percent escapes decoded.
std::string PathOfUri(std::string_view uri);
std::string UriOfPath(std::string_view path);

}  // namespace orvate::lsp
