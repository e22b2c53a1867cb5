// Which members a run selects from its MEMBER operands, -i and -x.
#include "program/main/member_selection.h"

#include <gtest/gtest.h>

#include "support/case_name.h"

namespace {

using Names = std::vector<std::string>;

struct SelectionCase {
  const char* desc;
  Names members;
  Names include;
  Names exclude;
  Names names;     // the members of the archive, in order
  Names selected;  // those selected
  Names unused;    // the choosing patterns that matched nothing
};
void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.desc; }

class SelectionPatternsTest : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(SelectionPatternsTest, ChoosesAndLeavesOut) {
  const SelectionCase& c = GetParam();
  ModernRun run;
  run.members = c.members;
  run.include = c.include;
  run.exclude = c.exclude;
  MemberSelection selection(run);
  Names selected;
  for (const std::string& name : c.names) {
    if (selection.Selects(name)) selected.push_back(name);
  }
  EXPECT_EQ(selected, c.selected);
  EXPECT_EQ(selection.Unused(), c.unused);
}

const Names Shelf = {"FILE_ID.DIZ", "README.TXT", "PAC.EXE", "PAC.DOC", "readme.1st"};

const SelectionCase SelectionCases[] = {
    {"nothing given selects all", {}, {}, {}, Shelf, Shelf, {}},
    {"members choose", {"PAC.*"}, {}, {}, Shelf, {"PAC.EXE", "PAC.DOC"}, {}},
    {"includes choose like members", {}, {"PAC.*", "*.DIZ"}, {}, Shelf, {"FILE_ID.DIZ", "PAC.EXE", "PAC.DOC"}, {}},
    {"members and includes together", {"*.DIZ"}, {"*.EXE"}, {}, Shelf, {"FILE_ID.DIZ", "PAC.EXE"}, {}},
    {"an exclusion alone leaves out", {}, {}, {"FILE_ID.DIZ"}, Shelf,
     {"README.TXT", "PAC.EXE", "PAC.DOC", "readme.1st"}, {}},
    {"exclusion wins over a member", {"PAC.*"}, {}, {"*.EXE"}, Shelf, {"PAC.DOC"}, {}},
    {"exclusion wins over an include", {}, {"README.*"}, {"readme.txt"}, Shelf, {"readme.1st"}, {}},
    {"patterns ignore the case of a to z", {}, {"readme*"}, {}, Shelf, {"README.TXT", "readme.1st"}, {}},
    {"a pattern that matches nothing is unused", {"X*", "PAC.EXE"}, {"Y*"}, {}, Shelf, {"PAC.EXE"}, {"X*", "Y*"}},
    {"a match left out by an exclusion still used its pattern", {"PAC.EXE"}, {}, {"PAC.*"}, Shelf, {}, {}},
    {"an exclusion is never unused", {}, {}, {"NONE"}, Shelf, Shelf, {}},
    {"every matching pattern is used, not only the first", {"*", "PAC.*"}, {}, {}, Shelf, Shelf, {}},
    {"no members at all", {"A"}, {"B"}, {"C"}, {}, {}, {"A", "B"}},
};

INSTANTIATE_TEST_SUITE_P(Table, SelectionPatternsTest, ::testing::ValuesIn(SelectionCases), CaseName());

}  // namespace
