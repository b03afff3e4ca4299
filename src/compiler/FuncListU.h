#pragma once
// TFuncList: the command dictionary, sorted and case-sensitive.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvate {

struct TFuncResult {
  bool Success = false;
  std::string Msg;
  int32_t X = 0;
  int32_t Y = 0;
  // The parts of a positioned message, kept so the console can show them in another encoding.
  std::string Token;
  std::string Reason;
  bool Positioned = false;
};

using THandler = std::function<void(TFuncResult&)>;

// A handler as a plain function and its object: one indirect call, where std::function takes
// two in the WebAssembly build (its object, then the object's table). Null Call: no handler.
struct TQuickHandler {
  void (*Call)(void* self, TFuncResult& result) = nullptr;
  void* Self = nullptr;
};

struct TFuncItem {
  // Set when registered as a std::function.
  THandler Handler;
  // The callable when registered as one of its own type, owned here.
  std::unique_ptr<void, void (*)(void*)> Owned{nullptr, nullptr};
  // How the handler is called: the owned callable, or Handler.
  TQuickHandler Quick;
  // Not zero: the list's owner may run its own code for this entry, the same as the handler,
  // instead of calling through it (see CallFuncTagged).
  uint8_t Tag = 0;
};

class TFuncList {
 public:
  TFuncList();
  void AddFunc(const std::string& name, THandler handler, uint8_t tag = 0);
  // A callable of its own type is kept as it is, so that its body has one caller (the quick
  // handler's function) and the compiler can take the command's work into it.
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, THandler> && std::is_invocable_v<std::decay_t<F>&, TFuncResult&>)
  void AddFunc(const std::string& name, F&& handler, uint8_t tag = 0) {
    using Fn = std::decay_t<F>;
    auto item = std::make_unique<TFuncItem>();
    bool empty = false;
    if constexpr (std::is_pointer_v<Fn>) empty = handler == nullptr;
    if (!empty) {
      Fn* owned = new Fn(std::forward<F>(handler));
      item->Owned = {owned, [](void* p) { delete static_cast<Fn*>(p); }};
      item->Quick = {[](void* self, TFuncResult& result) { (*static_cast<Fn*>(self))(result); }, owned};
    }
    item->Tag = tag;
    AddItem(name, std::move(item));
  }
  void AddFuncPair(const std::string& name1, const std::string& name2, const THandler& handler);
  void CallFunc(std::string_view name, TFuncResult& result) {
    // One-byte names (notes, rests, octaves) are most of a score: their handler is found inline.
    if (name.size() == 1 && !FIndexStale) {
      const TQuickHandler& quick = FSingleHandler[static_cast<unsigned char>(name[0])];
      if (quick.Call != nullptr) {
        quick.Call(quick.Self, result);
        return;
      }
    }
    CallByName(name, result);
  }
  // CallFunc, but a one-byte name whose working entry has a tag from kFirst to kLast (not 0) runs
  // tagged(tag, result) instead.
  template <uint8_t kFirst, uint8_t kLast, class TTagged>
  void CallFuncTagged(std::string_view name, TFuncResult& result, TTagged&& tagged) {
    static_assert(kFirst > 0 && kFirst <= kLast);
    if (name.size() == 1 && !FIndexStale) {
      const auto c = static_cast<unsigned char>(name[0]);
      const uint8_t tag = FSingleTag[c];
      if (static_cast<uint8_t>(tag - kFirst) <= kLast - kFirst) {
        tagged(tag, result);
        return;
      }
      const TQuickHandler& quick = FSingleHandler[c];
      if (quick.Call != nullptr) {
        quick.Call(quick.Self, result);
        return;
      }
    }
    CallByName(name, result);
  }
  // The tag of the working entry of every one-byte name (0: none), the index made fresh first.
  // What is read from it holds while Changes() stays the same.
  const std::array<uint8_t, 256>& SingleTags() {
    if (FIndexStale) RebuildIndex();
    return FSingleTag;
  }
  bool IndexStale() const { return FIndexStale; }
  // Counts every registration, freeing and clearing.
  uint32_t Changes() const { return FChanges; }
  void FreeItems();
  void Clear();
  std::size_t Count() const { return FEntries.size(); }
  const std::string& Name(std::size_t i) const { return FEntries[i].first; }

 private:
  std::size_t LowerBound(std::string_view name) const;
  std::size_t Find(std::string_view name);
  void CallByName(std::string_view name, TFuncResult& result);
  void RebuildIndex();
  void AddItem(const std::string& name, std::unique_ptr<TFuncItem> item);

  std::vector<std::pair<std::string, std::unique_ptr<TFuncItem>>> FEntries;
  // Entry index + 1 for every one-byte name, so the commonest tokens skip the search.
  std::array<uint16_t, 256> FSingle{};
  // The handler of every one-byte name that has a working one, taken without the entry.
  std::array<TQuickHandler, 256> FSingleHandler{};
  // The tag of each of them.
  std::array<uint8_t, 256> FSingleTag{};
  // Entry index + 1 for the longer names, by hash (open addressing, at most a quarter full).
  std::vector<uint16_t> FHashed;
  // Registration only marks the indexes stale; the first lookup rebuilds them once.
  bool FIndexStale = false;
  uint32_t FChanges = 0;
};

}  // namespace orvate
