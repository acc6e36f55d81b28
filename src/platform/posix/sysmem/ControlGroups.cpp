#include "sysmem/ControlGroups.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace sysmem {
namespace {

// A hierarchy the process belongs to: where it is mounted, which of its groups the mount's root
// is, and the process's group in it.
struct Membership {
    std::string mountPoint, mountRoot, group;
};

bool HasMemoryController(std::string_view list) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (list.substr(0, comma) == "memory") return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// From /proc/self/cgroup: "0::/path" for v2, "N:memory[,other]:/path" for v1's memory hierarchy.
void ReadGroups(const std::string& root, std::string& unified, std::string& memory) {
    std::ifstream in(root + "/proc/self/cgroup");
    for (std::string line; std::getline(in, line);) {
        const std::size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) unified = path;
        else if (HasMemoryController(controllers)) memory = path;
    }
}

// mountinfo escapes a space, tab, newline or backslash in a path as \ooo.
std::string Unescaped(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out += char(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// The v2 mount and the v1 mount that carries the memory controller, from /proc/self/mountinfo:
// "id parent dev root mountpoint options [tags] - fstype source superoptions".
void ReadMounts(const std::string& root, Membership& unified, Membership& memory) {
    std::ifstream in(root + "/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string word; fields >> word;) f.push_back(word);
        const auto dash = std::find(f.begin(), f.end(), "-");
        if (f.size() < 5 || dash == f.end() || dash + 2 >= f.end()) continue;
        const std::string& type = *(dash + 1);
        const std::string& superOptions = dash + 3 < f.end() ? *(dash + 3) : std::string();
        Membership* into = nullptr;
        if (type == "cgroup2" && unified.mountPoint.empty()) into = &unified;
        else if (type == "cgroup" && memory.mountPoint.empty() && HasMemoryController(superOptions)) into = &memory;
        if (!into) continue;
        into->mountRoot = Unescaped(f[3]);
        into->mountPoint = Unescaped(f[4]);
    }
}

// The first number in a file; "max" or no file reads as no limit.
std::uint64_t ReadLimit(const std::string& file) {
    std::ifstream in(file);
    std::uint64_t bytes = 0;
    return in >> bytes ? bytes : UINT64_MAX;
}

// The group's directory and every ancestor's up to the mount's root: a parent's limit holds for
// its children too, and a group's own file says nothing of it. A group outside what the mount
// shows (a container's view of the host's path) is read at the mount's root, which is then the
// container's own group.
std::uint64_t SmallestOnPath(const std::string& root, const Membership& m, const char* file) {
    if (m.mountPoint.empty()) return UINT64_MAX;
    std::string below;
    const std::string mountRoot = m.mountRoot == "/" ? std::string() : m.mountRoot;
    if (m.group.compare(0, mountRoot.size(), mountRoot) == 0 &&
        (m.group.size() == mountRoot.size() || m.group[mountRoot.size()] == '/'))
        below = m.group.substr(mountRoot.size());
    std::uint64_t smallest = UINT64_MAX;
    for (;;) {
        while (!below.empty() && below.back() == '/') below.pop_back();
        smallest = std::min(smallest, ReadLimit(root + m.mountPoint + below + "/" + file));
        if (below.empty()) break;
        below.erase(below.rfind('/'));
    }
    return smallest;
}

}  // namespace

std::uint64_t ControlGroupMemoryLimit(const std::string& root) {
    Membership unified, memory;
    ReadGroups(root, unified.group, memory.group);
    ReadMounts(root, unified, memory);
    // v1 writes "no limit" as the largest multiple of a page it can count, which is above any
    // machine's memory and so harmless as a number.
    return std::min(SmallestOnPath(root, unified, "memory.max"), SmallestOnPath(root, memory, "memory.limit_in_bytes"));
}

}  // namespace sysmem
