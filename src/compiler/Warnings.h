#pragma once
// Warnings about modules that players read otherwise than the score means.
#include <vector>

#include "compiler/CompileCall.h"
#include "compiler/MapRecorder.h"

namespace orvate {

class TXMSong;

class TCompiler;

// After a compilation that succeeded with recording on (score warnings included): the song as
// saved, with its map (cells and the commands that wrote them). Player warnings first, then
// the warnings about the score itself.
std::vector<TWarning> FindWarnings(TCompiler& compiler, const TScoreMap& map);

}  // namespace orvate
