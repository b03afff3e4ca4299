/*
 * Keeps a dictionary of command handlers, sorted by name, and calls them by name. Registration
 * inserts or replaces an entry in sorted order and only marks the lookup indexes stale. The first
 * CallByName after that rebuilds them: per-byte tables for one-byte names, holding their entries,
 * quick handlers and tags, and an open-addressing hash table for longer names. Unknown names and
 * entries without a working handler are reported through the result, not called. FChanges counts
 * each registration, freeing and clearing.
 */
#include "compiler/FuncListU.h"

#include "source/Messages.h"

namespace orvate {

TFuncList::TFuncList() = default;

// Finds the first entry whose name is not less than name, so AddItem gets both the duplicate check
// and the insertion point from it.
std::size_t TFuncList::LowerBound(std::string_view name) const {
  std::size_t lo = 0, hi = FEntries.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (std::string_view(FEntries[mid].first) < name) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

namespace {
uint32_t HashName(std::string_view name) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}
}  // namespace

void TFuncList::RebuildIndex() {
  // All three tables are cleared first, so a one-byte entry that was freed or replaced since the
  // last build keeps no old handler.
  FSingle.fill(0);
  FSingleHandler.fill(TQuickHandler{});
  FSingleTag.fill(0);
  // The slot count is a power of two, at least four times the entries, so probing can use a mask
  // and always reaches an empty slot; 10 entries give 64 slots.
  std::size_t slots = 16;
  while (slots < 4 * FEntries.size()) slots *= 2;
  FHashed.assign(slots, 0);
  for (std::size_t i = 0; i < FEntries.size(); ++i) {
    const std::string& name = FEntries[i].first;
    if (name.size() == 1) {
      // The index is stored plus one, so that 0 means no entry.
      FSingle[static_cast<unsigned char>(name[0])] = static_cast<uint16_t>(i + 1);
      const TFuncItem* item = FEntries[i].second.get();
      // An entry that was freed or registered empty keeps its FSingle slot but gets no quick
      // handler, so CallByName reports it as an internal error.
      if (item != nullptr && item->Quick.Call != nullptr) {
        FSingleHandler[static_cast<unsigned char>(name[0])] = item->Quick;
        FSingleTag[static_cast<unsigned char>(name[0])] = item->Tag;
      }
      continue;
    }
    std::size_t slot = HashName(name) & (slots - 1);
    while (FHashed[slot] != 0) slot = (slot + 1) & (slots - 1);
    FHashed[slot] = static_cast<uint16_t>(i + 1);
  }
  FIndexStale = false;
}

// The entry index of exactly that name (longer than one byte), or FEntries.size().
// Same answer as the binary search.
std::size_t TFuncList::Find(std::string_view name) {
  if (FHashed.empty()) return FEntries.size();
  const std::size_t mask = FHashed.size() - 1;
  for (std::size_t slot = HashName(name) & mask; FHashed[slot] != 0; slot = (slot + 1) & mask) {
    const std::size_t i = FHashed[slot] - 1u;
    if (FEntries[i].first == name) return i;
  }
  return FEntries.size();
}

void TFuncList::AddFunc(const std::string& name, THandler handler, uint8_t tag) {
  auto item = std::make_unique<TFuncItem>();
  item->Handler = std::move(handler);
  if (item->Handler) {
    // Quick points at the Handler inside the heap item, which stays where it is when FEntries
    // moves the unique_ptr; an empty std::function leaves Call null.
    item->Quick = {[](void* self, TFuncResult& result) { (*static_cast<THandler*>(self))(result); }, &item->Handler};
  }
  item->Tag = tag;
  AddItem(name, std::move(item));
}

void TFuncList::AddItem(const std::string& name, std::unique_ptr<TFuncItem> item) {
  const std::size_t i = LowerBound(name);
  // A duplicate name replaces the item in place, so the entry count does not change.
  if (i < FEntries.size() && FEntries[i].first == name) {
    FEntries[i].second = std::move(item);  // the old item is freed here
  } else {
    FEntries.insert(FEntries.begin() + static_cast<std::ptrdiff_t>(i), {name, std::move(item)});
  }
  // Marked stale so that CallFunc stops using cached quick handlers, which may point into a
  // replaced item.
  FIndexStale = true;
  ++FChanges;
}

void TFuncList::AddFuncPair(const std::string& name1, const std::string& name2,
                            const THandler& handler) {
  AddFunc(name1, handler);
  AddFunc(name2, handler);
}

// CallFunc for every name the inline test does not settle, unknown and broken entries included.
void TFuncList::CallByName(std::string_view name, TFuncResult& result) {
  if (FIndexStale) RebuildIndex();
  std::size_t index;
  if (name.size() == 1) {
    const uint16_t slot = FSingle[static_cast<unsigned char>(name[0])];
    // A zero slot becomes FEntries.size(), which the check below treats as undefined.
    index = slot == 0 ? FEntries.size() : slot - 1u;
  } else {
    index = Find(name);
  }
  if (index >= FEntries.size()) {
    result.Success = false;
    result.Msg = msg::kUndefinedCommand;
    return;
  }
  TFuncItem* item = FEntries[index].second.get();
  if (item == nullptr || item->Quick.Call == nullptr) {
    result.Success = false;
    result.Msg = msg::kInternalError;
    return;
  }
  item->Quick.Call(item->Quick.Self, result);
}

void TFuncList::FreeItems() {
  // The names stay, so later calls to them report an internal error.
  for (auto& entry : FEntries) entry.second.reset();
  FIndexStale = true;  // the handler index points into the items
  ++FChanges;
}

void TFuncList::Clear() {
  FreeItems();
  FEntries.clear();
  FSingle.fill(0);
  FSingleHandler.fill(TQuickHandler{});
  FSingleTag.fill(0);
  FHashed.clear();
  // Not stale: every index is already empty, and an empty FHashed makes Find return not found
  // without a rebuild.
  FIndexStale = false;
  ++FChanges;
}

}  // namespace orvate
