#include "Instruments.h"

#include <map>

#include "XiBank.h"

namespace orvate::midi {

std::string BundledInstrument(const std::string& family) {
  static std::map<std::string, std::string> built;  // each built once: the drums take a moment
  auto it = built.find(family);
  if (it != built.end()) return it->second;
  for (const xibank::BankEntry& e : xibank::Bank())
    if (family + ".xi" == e.file) return built[family] = e.make().Bytes();
  return "";
}

}  // namespace orvate::midi
