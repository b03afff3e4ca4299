/*
 * Keeps macro bodies in a hash map keyed by the folded name, and the running macros as a chain
 * through Caller with FCurrent at its head. Define records where a body starts, Jump saves the
 * return position and moves to the body, and Return undoes the innermost Jump. Define is refused
 * between a Jump and its Return.
 */
#include "source/MacroListU.h"

#include "source/Messages.h"

namespace orvate {

namespace {
unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
}  // namespace

// Compares the shared prefix first, then the lengths: "Ab" against "aB" gives 0, and "ab" against
// "abC" gives -1.
int CompareNoCase(const std::string& a, const std::string& b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = Fold(static_cast<unsigned char>(a[i]));
    const unsigned char y = Fold(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

void FoldName(std::string_view name, std::string& out) {
  out.resize(name.size());
  for (std::size_t i = 0; i < name.size(); ++i)
    out[i] = static_cast<char>(Fold(static_cast<unsigned char>(name[i])));
}

// Only a hit updates the remembered name and item; a miss leaves the earlier pair in place.
TMacroListItem* TMacroList::FindNamed(std::string_view name) const {
  FoldName(name, FKey);
  const auto it = FItems.find(FKey);
  if (it == FItems.end()) return nullptr;
  FLastName = name;
  FLastItem = it->second.get();
  return FLastItem;
}

TMacroListItem* TMacroList::AddItem(TSourcePos pos, std::string_view name) {
  FoldName(name, FKey);
  std::unique_ptr<TMacroListItem>& slot = FItems[FKey];
  // The earlier definition, in whatever case it was written, is replaced; its item is reused so
  // that no pointer to it dangles.
  if (slot == nullptr) slot = std::make_unique<TMacroListItem>();
  *slot = TMacroListItem{};
  slot->BodyPos = pos;
  return slot.get();
}

bool TMacroList::Define(TSourcePos pos, std::string_view name) {
  if (FCurrent != nullptr) {
    FErrorMsg = msg::kMacroDefineInJump;
    return false;
  }
  AddItem(pos, name);
  return true;
}

// Active stays set on every macro in the running chain, so any re-entry is refused, whether direct
// or through another macro (A jumps to B, then B jumps to A).
bool TMacroList::Jump(TSourcePos& pos, std::string_view name) {
  TMacroListItem* item = FindItem(name);
  if (item == nullptr) {
    FErrorMsg = msg::kMacroUndefined;
    return false;
  }
  if (item->Active) {
    FErrorMsg = msg::kMacroRecursive;
    return false;
  }
  item->ReturnPos = pos;
  item->Active = true;
  item->Caller = FCurrent;
  FCurrent = item;
  pos = item->BodyPos;
  return true;
}

bool TMacroList::Return(TSourcePos& pos) {
  TMacroListItem* item = FCurrent;
  if (item == nullptr) {
    FErrorMsg = msg::kMacroNotRunning;
    return false;
  }
  item->Active = false;
  FCurrent = item->Caller;
  pos = item->ReturnPos;
  return true;
}

}  // namespace orvate
