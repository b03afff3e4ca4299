#pragma once
// Warnings about modules that players read otherwise than the score means.
#include <string_view>
#include <vector>

#include "compiler/CompileCall.h"
#include "compiler/MapRecorder.h"

namespace orvate {

class TXMSong;

class TCompiler;

// After a compilation that succeeded with recording on (score warnings included): the song as
// saved, with what the recorder kept (cells and the commands that wrote them); no map needed.
// Player warnings first, then the warnings about the score itself.
// score is the text as given, for the spans.
std::vector<TWarning> FindWarnings(TCompiler& compiler, std::string_view score);

}  // namespace orvate
