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

  const std::vector<std::size_t>& LineStarts() const { return FLineStarts; }

  std::string Uri;
  std::string Path;    // the file's path, "" when the URI is no file
  int64_t Version = 0;
  uint64_t Revision = 0;  // counts every change the server applied

 private:
  void IndexLines();
  std::string FText;
  std::vector<std::size_t> FLineStarts;
};

// PositionOf for offsets that mostly grow (the tokens of a text, in order): each step walks only
// from the last offset, so a whole text's tokens cost one pass over it. An offset before the last
// is looked up afresh; the positions are PositionOf's in every case.
class TPositionCursor {
 public:
  TPositionCursor(const TDocument& doc, TPositionUnits units) : FDoc(doc), FUnits(units) {}
  TPosition At(std::size_t offset);

 private:
  const TDocument& FDoc;
  TPositionUnits FUnits;
  std::size_t FLine = 0;
  std::size_t FOffset = 0;  // the last offset asked
  std::size_t FWalk = 0;    // where the count of units on FLine stands (a sequence's start)
  int64_t FUnitsSoFar = 0;  // units of the sequences that start in [line start, FWalk)
};

// Units of UTF-8 bytes text[from, to) in the client's measure.
int64_t CountUnits(std::string_view text, TPositionUnits units);
// The file path of a "file:" URI ("" for others), percent escapes decoded.
std::string PathOfUri(std::string_view uri);
std::string UriOfPath(std::string_view path);

}  // namespace orvate::lsp
