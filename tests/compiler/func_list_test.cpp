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
  list.FreeItems();
  EXPECT_EQ(Call(list, "c"), orvate::msg::kInternalError);
  EXPECT_EQ(Call(list, "cd"), orvate::msg::kInternalError);
  list.Clear();
  EXPECT_EQ(Call(list, "c"), orvate::msg::kUndefinedCommand);
  EXPECT_EQ(called, "c1c2cd");
}
