#pragma once
// Warnings about modules that players read otherwise than the score means.
#include <cstdint>
#include <string_view>
#include <vector>

#include "compiler/CompileCall.h"
#include "compiler/MapRecorder.h"

namespace orvate {

class TXMSong;
struct TXMCell;

class TCompiler;

// After a compilation that succeeded with recording on (score warnings included): the song as
// saved, with what the recorder kept (cells and the commands that wrote them); no map needed.
// Player warnings first, then the warnings about the score itself.
// score is the text as given, for the spans. map: the map made of the same compilation, if one
// was (its cells are looked up rather than built again from the recorder's log).
std::vector<TWarning> FindWarnings(TCompiler& compiler, std::string_view score, const TScoreMap* map = nullptr);

// The first of a channel's cells (rows ascending) at or past rows, end when none is.
const TXMCell* FirstPastEnd(const TXMCell* begin, const TXMCell* end, int32_t rows);

}  // namespace orvate
