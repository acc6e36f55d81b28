// The memory limit that the process's control groups set, from cgroup v2 (memory.max) and from
// cgroup v1 (memory.limit_in_bytes), whichever the system mounts; a hybrid system has both.
// Linux only; no other resource of the groups is read.
#pragma once

#include <cstdint>
#include <string>

namespace sysmem {

// The smallest memory limit of the process's groups and of their ancestors that the mounts
// show, or UINT64_MAX when none sets one. The files are read under `root` ("" for the running
// system): root/proc/self/cgroup, root/proc/self/mountinfo and the groups' directories.
std::uint64_t ControlGroupMemoryLimit(const std::string& root = std::string());

}  // namespace sysmem
