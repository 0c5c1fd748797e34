// Which processes status lists as the program: the one the host names and its tree, never a
// check beside it, an id taken over by another process, or an orphan older than its parent id.
#include "ctl/verbs/program_tree.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace ctl {
namespace {

TEST(CtlProgramTree, HoldsTheProgramAndItsTreeOnly) {
  constexpr DWORD kHost = 100;
  // Times in ticks: the host at 10, the program at 20, its children later.
  const std::vector<ProcessNode> processes = {
      {kHost, 4, 10},
      {200, kHost, 20},  // the program
      {300, kHost, 25},  // a health check
      {400, 200, 30},    // the program's worker
      {500, 400, 40},    // the worker's child
      {600, 200, 5},     // parent id 200 from an earlier process with that id
      {700, 1, 50},      // unrelated
      {800, 200, std::nullopt},  // time unreadable: taken on the parent id
  };
  struct Case {
    const char* what;
    std::optional<DWORD> program;
    std::vector<DWORD> listed;
  } cases[] = {
      {"the program named", 200, {200, 400, 800, 500}},
      {"an older host names none: its children", std::nullopt, {200, 300}},
      {"not started yet", 0, {}},
      {"an id that is not the host's child", 700, {}},
      {"an id no process has", 900, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<DWORD> listed;
    for (const size_t index : ProgramTree(processes, kHost, c.program))
      listed.push_back(processes[index].id);
    EXPECT_EQ(listed, c.listed);
  }
}

}  // namespace
}  // namespace ctl
