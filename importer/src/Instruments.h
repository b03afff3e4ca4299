#pragma once
// The instruments the importer writes beside a score: the bundled ones, built in memory with the
// same code as the files of the examples.
#include <string>

namespace orvate::midi {

// The XI bytes of a bundled instrument by family name ("piano", "kit", ...), "" when there is none.
std::string BundledInstrument(const std::string& family);

}  // namespace orvate::midi
