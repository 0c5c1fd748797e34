#include "ctl/verbs/program_tree.h"

#include <algorithm>

namespace ctl {

namespace {

// A process the parent id does name: not older than the parent, when both times are known.
bool ChildOf(const ProcessNode& child, const ProcessNode& parent) {
  if (child.parent != parent.id || child.id == parent.id) return false;
  return !child.created || !parent.created || *child.created >= *parent.created;
}

}  // namespace

std::vector<size_t> ProgramTree(const std::vector<ProcessNode>& Processes, DWORD Host,
                                std::optional<DWORD> Program) {
  std::vector<size_t> tree;
  const auto host = std::find_if(Processes.begin(), Processes.end(),
                                 [&](const ProcessNode& node) { return node.id == Host; });
  const ProcessNode host_node = host != Processes.end() ? *host : ProcessNode{Host, 0, {}};
  if (!Program) {
    // A host that names no program: its children, checks among them.
    for (size_t i = 0; i < Processes.size(); ++i)
      if (ChildOf(Processes[i], host_node)) tree.push_back(i);
    return tree;
  }
  if (*Program == 0) return tree;
  for (size_t i = 0; i < Processes.size(); ++i)
    if (Processes[i].id == *Program && ChildOf(Processes[i], host_node)) tree.push_back(i);
  // Breadth first from the program; a process joins once, and never the host.
  for (size_t next = 0; next < tree.size(); ++next) {
    const ProcessNode& parent = Processes[tree[next]];
    for (size_t i = 0; i < Processes.size(); ++i)
      if (Processes[i].id != Host && ChildOf(Processes[i], parent) &&
          std::find(tree.begin(), tree.end(), i) == tree.end())
        tree.push_back(i);
  }
  return tree;
}

}  // namespace ctl
