#pragma once
// Semantic tokens as the protocol sends them: five numbers a token, each position relative to the
// token before; and the one edit that turns the list last sent into a new one.
#include <cstdint>
#include <string>
#include <vector>

#include "Document.h"
#include "compiler/CompileCall.h"

namespace orvate::lsp {

// The tokens of the outline (by offset) in the client's units; tokens of no class and tokens that
// would run over a line's end are left out.
std::vector<uint32_t> EncodeTokens(const TDocument& doc, const TScoreOutline& outline, TPositionUnits units);

// [Start, Start + DeleteCount) of the old list is replaced by [Start, Start + Insert) of the new one;
// nothing to do when both are 0.
struct TTokenEdit {
  std::size_t Start = 0, DeleteCount = 0, Insert = 0;
};
TTokenEdit DiffTokens(const std::vector<uint32_t>& old, const std::vector<uint32_t>& now);

// "1,2,3": numbers as a JSON array's inside.
void AppendNumbers(std::string& out, const uint32_t* from, const uint32_t* to);

}  // namespace orvate::lsp
