#pragma once
// TMacroList: macro bodies by name (case-insensitive) and the chain of running macros.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "source/ScannerU.h"

namespace orvate {

// Byte-wise comparison with A-Z folded to a-z.
int CompareNoCase(const std::string& a, const std::string& b);
// The name as the list keys it: every byte A-Z folded to a-z, the rest as they are, so two names
// fold alike exactly when CompareNoCase calls them equal.
void FoldName(std::string_view name, std::string& out);

struct TMacroListItem {
  TSourcePos BodyPos = 0;
  TSourcePos ReturnPos = 0;
  bool Active = false;
  TMacroListItem* Caller = nullptr;  // the macro running when this one was called, if any
  uint32_t Definition = UINT32_MAX;  // the recorder's note of this definition, when one is kept
};

class TMacroList {
 public:
  TMacroListItem* FindItem(std::string_view name) const {
    // The name found last, compared inline: a score calls the same macro line after line.
    if (FLastItem != nullptr && name.size() == FLastName.size()) {
      std::size_t i = 0;
      while (i < name.size() && name[i] == FLastName[i]) ++i;
      if (i == name.size()) return FLastItem;
    }
    return FindNamed(name);
  }
  TMacroListItem* AddItem(TSourcePos pos, std::string_view name);
  bool Define(TSourcePos pos, std::string_view name);
  bool Jump(TSourcePos& pos, std::string_view name);
  bool Return(TSourcePos& pos);
  int Count() const { return static_cast<int>(FItems.size()); }
  // The macro now running (the last one jumped to and not yet returned from), or null.
  TMacroListItem* Current() const { return FCurrent; }

  std::string FErrorMsg;

 private:
  // FindItem past the name found last.
  TMacroListItem* FindNamed(std::string_view name) const;
  // Keyed by the folded name: a macro is called on every line of some scores, so its lookup is a
  // hash of a few bytes, not a walk of case-blind compares. An item lives as long as the list
  // (a redefinition reuses it), so the chain of running macros holds items, not names.
  std::unordered_map<std::string, std::unique_ptr<TMacroListItem>> FItems;
  mutable std::string FKey;  // the folded name of the last lookup, its buffer reused
  // The last name found, as written, and its item: a score calls the same macro line after line.
  // Items are never freed, so the pair stays right whatever is defined later.
  mutable std::string FLastName;
  mutable TMacroListItem* FLastItem = nullptr;
  TMacroListItem* FCurrent = nullptr;
};

}  // namespace orvate
