// The memory limit of the process's control groups, read from a tree of files laid out as a
// system lays them out: /proc/self/cgroup, /proc/self/mountinfo and the groups' directories.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstdint>
#include <map>
#include <string>

#include "sysmem/ControlGroups.h"

namespace {

constexpr std::uint64_t kNone = UINT64_MAX;
constexpr std::uint64_t kV1Unlimited = 9223372036854771712ULL;

const char* const kUnifiedMount =
    "30 23 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
// cgroup v1 as systemd mounts it, the unified hierarchy beside it with no controller of its own.
const char* const kHybridMounts =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime shared:9 - cgroup cgroup rw,cpu\n"
    "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime shared:12 - cgroup cgroup rw,memory\n"
    "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";

struct Case {
    const char* name;
    const char* cgroup;     // /proc/self/cgroup
    const char* mountinfo;  // /proc/self/mountinfo
    std::map<std::string, std::string> files;
    std::uint64_t expected;
};

const Case kCases[] = {
    {"v2: the group's own limit", "0::/app.slice/chat.service\n", kUnifiedMount,
     {{"sys/fs/cgroup/app.slice/chat.service/memory.max", "536870912\n"},
      {"sys/fs/cgroup/app.slice/memory.max", "max\n"}},
     536870912},
    {"v2: a parent's limit holds for the group", "0::/user.slice/user-1000.slice/session-2.scope\n", kUnifiedMount,
     {{"sys/fs/cgroup/user.slice/user-1000.slice/session-2.scope/memory.max", "max\n"},
      {"sys/fs/cgroup/user.slice/user-1000.slice/memory.max", "1073741824\n"},
      {"sys/fs/cgroup/user.slice/memory.max", "max\n"}},
     1073741824},
    {"v2: no group sets one", "0::/app.slice/chat.service\n", kUnifiedMount,
     {{"sys/fs/cgroup/app.slice/chat.service/memory.max", "max\n"}, {"sys/fs/cgroup/app.slice/memory.max", "max\n"}},
     kNone},
    {"v2: a container's own group at the mount's root", "0::/\n", kUnifiedMount,
     {{"sys/fs/cgroup/memory.max", "268435456\n"}},
     268435456},
    {"v1: the group's own limit", "5:devices:/\n4:memory:/process_api/c9699\n1:cpu:/\n0::/\n", kHybridMounts,
     {{"sys/fs/cgroup/memory/process_api/c9699/memory.limit_in_bytes", "402653184\n"},
      {"sys/fs/cgroup/memory/process_api/memory.limit_in_bytes", "9223372036854771712\n"},
      {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
      // The unified hierarchy of a hybrid system has no memory controller, so no memory.max.
      {"sys/fs/cgroup/unified/cgroup.procs", "1\n"}},
     402653184},
    {"v1: a parent's limit holds for the group", "4:memory:/batch/job7\n0::/\n", kHybridMounts,
     {{"sys/fs/cgroup/memory/batch/job7/memory.limit_in_bytes", "9223372036854771712\n"},
      {"sys/fs/cgroup/memory/batch/memory.limit_in_bytes", "805306368\n"}},
     805306368},
    {"v1: unlimited reads as the largest count of pages", "4:memory:/\n0::/\n", kHybridMounts,
     {{"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
     kV1Unlimited},
    {"v1: memory shares a hierarchy with cpu", "3:cpu,memory:/grp\n",
     "40 36 0:36 / /sys/fs/cgroup/cpu,memory rw,relatime - cgroup cgroup rw,cpu,memory\n",
     {{"sys/fs/cgroup/cpu,memory/grp/memory.limit_in_bytes", "209715200\n"}},
     209715200},
    // A container without its own cgroup namespace sees the host's path of its group, and the
    // mount's root is that group.
    {"v1: a container's group at the mount's root", "4:memory:/docker/0123abcd\n",
     "1234 1200 0:36 /docker/0123abcd /sys/fs/cgroup/memory ro,nosuid master:20 - cgroup cgroup rw,memory\n",
     {{"sys/fs/cgroup/memory/memory.limit_in_bytes", "134217728\n"}},
     134217728},
    {"v1: a mount point with a space", "4:memory:/g\n",
     "40 36 0:36 / /mnt/memory\\040groups rw - cgroup cgroup rw,memory\n",
     {{"mnt/memory groups/g/memory.limit_in_bytes", "104857600\n"}},
     104857600},
    {"v1: the memory controller is not mounted", "4:memory:/g\n",
     "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n",
     {{"sys/fs/cgroup/cpu/g/memory.limit_in_bytes", "104857600\n"}},
     kNone},
    {"no control groups at all", "", "", {}, kNone},
};

void WriteFile(const QString& path, const std::string& content) {
    QVERIFY2(QDir().mkpath(QFileInfo(path).path()), qPrintable(path));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    QCOMPARE(file.write(content.data(), qint64(content.size())), qint64(content.size()));
}

}  // namespace

class TestControlGroups : public QObject {
    Q_OBJECT

private slots:
    void limit_data() {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(kCases)); ++i) QTest::newRow(kCases[i].name) << i;
    }

    void limit() {
        QFETCH(int, index);
        const Case& c = kCases[index];
        QTemporaryDir root;
        QVERIFY2(root.isValid(), qPrintable(root.errorString()));
        if (*c.cgroup) WriteFile(root.filePath("proc/self/cgroup"), c.cgroup);
        if (*c.mountinfo) WriteFile(root.filePath("proc/self/mountinfo"), c.mountinfo);
        for (const auto& [path, content] : c.files) WriteFile(root.filePath(QString::fromStdString(path)), content);
        QCOMPARE(sysmem::ControlGroupMemoryLimit(root.path().toStdString()), c.expected);
    }
};

QTEST_GUILESS_MAIN(TestControlGroups)
#include "test_control_groups.moc"
