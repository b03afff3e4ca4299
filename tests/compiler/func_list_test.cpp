#include <gtest/gtest.h>

#include <string>

#include "compiler/FuncListU.h"
#include "source/Messages.h"

using orvate::TFuncList;
using orvate::TFuncResult;

namespace {

std::string Call(TFuncList& list, std::string_view name) {
  TFuncResult r;
  list.CallFunc(name, r);
  return r.Success ? "ok" : r.Msg;
}

}  // namespace

// One-byte names are found through their own index: it must follow every change of the list.
TEST(FuncList, OneByteNamesFollowRegistrationAndFreeing) {
  TFuncList list;
  std::string called;
  list.AddFunc("c", [&](TFuncResult& r) { called += "c1"; r.Success = true; });
  list.AddFunc("cd", [&](TFuncResult& r) { called += "cd"; r.Success = true; });
  EXPECT_EQ(Call(list, "c"), "ok");
  list.AddFunc("c", [&](TFuncResult& r) { called += "c2"; r.Success = true; });  // replaced
  EXPECT_EQ(Call(list, "c"), "ok");
  EXPECT_EQ(Call(list, "cd"), "ok");
  EXPECT_EQ(called, "c1c2cd");
  EXPECT_EQ(Call(list, "d"), orvate::msg::kUndefinedCommand);
  list.AddFunc("e", orvate::THandler());  // registered without a handler
  EXPECT_EQ(Call(list, "e"), orvate::msg::kInternalError);
  list.AddFunc("f", static_cast<void (*)(TFuncResult&)>(nullptr));  // nor with a null function
  EXPECT_EQ(Call(list, "f"), orvate::msg::kInternalError);
  EXPECT_EQ(Call(list, "f"), orvate::msg::kInternalError);
  list.FreeItems();
  EXPECT_EQ(Call(list, "c"), orvate::msg::kInternalError);
  EXPECT_EQ(Call(list, "cd"), orvate::msg::kInternalError);
  list.Clear();
  EXPECT_EQ(Call(list, "c"), orvate::msg::kUndefinedCommand);
  EXPECT_EQ(called, "c1c2cd");
}

// A tagged one-byte entry in the caller's range runs the caller's code instead of its handler; any
// other entry, a stale index, a replaced or freed entry go the way CallFunc goes.
TEST(FuncList, TaggedEntriesInRangeRunTheCallersCode) {
  TFuncList list;
  std::string called;
  const auto handler = [&](const char* name) {
    return [&called, name](TFuncResult& r) {
      called += name;
      r.Success = true;
    };
  };
  list.AddFunc("a", handler("A"), 0x10);
  list.AddFunc("b", handler("B"), 0x1B);
  list.AddFunc("c", handler("C"), 0x1C);  // past the range
  list.AddFunc("d", handler("D"), 0x0F);  // before it
  list.AddFunc("e", handler("E"));        // no tag
  list.AddFunc("f", orvate::THandler(), 0x11);  // tagged, but no handler
  list.AddFunc("ab", handler("AB"), 0x12);  // longer names are never tagged calls
  const auto callTagged = [&](std::string_view name) {
    TFuncResult r;
    list.CallFuncTagged<0x10, 0x1B>(name, r, [&](uint8_t tag, TFuncResult& res) {
      called += "<" + std::to_string(tag) + ">";
      res.Success = true;
    });
    return r.Success ? std::string("ok") : r.Msg;
  };
  // Registration left the index stale: the first call rebuilds it and goes through the handler.
  EXPECT_EQ(callTagged("a"), "ok");
  EXPECT_EQ(called, "A");
  const struct {
    const char* name;
    const char* result;
    const char* called;
  } cases[] = {
      {"a", "ok", "<16>"},
      {"b", "ok", "<27>"},
      {"c", "ok", "C"},
      {"d", "ok", "D"},
      {"e", "ok", "E"},
      {"f", orvate::msg::kInternalError, ""},
      {"ab", "ok", "AB"},
      {"g", orvate::msg::kUndefinedCommand, ""},
  };
  for (const auto& c : cases) {
    called.clear();
    EXPECT_EQ(callTagged(c.name), c.result) << c.name;
    EXPECT_EQ(called, c.called) << c.name;
  }
  // Replaced without a tag: the handler from then on, the index being stale until the next call.
  list.AddFunc("a", handler("A2"));
  called.clear();
  EXPECT_EQ(callTagged("a"), "ok");
  EXPECT_EQ(callTagged("a"), "ok");
  EXPECT_EQ(called, "A2A2");
  list.FreeItems();
  called.clear();
  EXPECT_EQ(callTagged("b"), orvate::msg::kInternalError);
  EXPECT_EQ(callTagged("b"), orvate::msg::kInternalError);
  list.Clear();
  EXPECT_EQ(callTagged("b"), orvate::msg::kUndefinedCommand);
  EXPECT_EQ(called, "");
}

// Every way a one-byte handler is registered calls the item's own copy of it, whether the call
// goes through the index (after the first call) or through the search that rebuilds it (the
// first). A copy called in its place would restart the count.
TEST(FuncList, OneByteHandlersCallTheStoredCopy) {
  struct Case {
    const char* how;
    void (*add)(TFuncList& list, std::string& out);
  };
  const Case cases[] = {
      {"lambda", [](TFuncList& list, std::string& out) {
         list.AddFunc("x", [&out, n = 0](TFuncResult& r) mutable { out += std::to_string(++n); r.Success = true; });
       }},
      {"std::function", [](TFuncList& list, std::string& out) {
         list.AddFunc("x", orvate::THandler([&out, n = 0](TFuncResult& r) mutable {
                        out += std::to_string(++n);
                        r.Success = true;
                      }));
       }},
      {"pair", [](TFuncList& list, std::string& out) {
         const orvate::THandler h = [&out, n = 0](TFuncResult& r) mutable { out += std::to_string(++n); r.Success = true; };
         list.AddFuncPair("x", "xx", h);
       }},
      {"function pointer", [](TFuncList& list, std::string& out) {
         static std::string* sink;
         sink = &out;
         list.AddFunc("x", +[](TFuncResult& r) { *sink += "p"; r.Success = true; });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    TFuncList list;
    std::string out;
    c.add(list, out);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Call(list, "x"), "ok");
    list.AddFunc("y", [](TFuncResult& r) { r.Success = false; r.Msg = "y"; });  // the index stale again
    EXPECT_EQ(Call(list, "x"), "ok");
    EXPECT_EQ(Call(list, "y"), "y");
    EXPECT_EQ(Call(list, "x"), "ok");
    EXPECT_EQ(out, std::string(c.how) == "function pointer" ? "ppppp" : "12345");
  }
}
