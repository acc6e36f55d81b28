#include "StartResources.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace gui_detail {
namespace {

// Descriptors the toolkit must find free. Under X11 it holds about nine once the window is up
// (the display connection, event loop wake-ups, the MIME cache) and opens more for a moment: a
// shared-memory segment for each repaint, plugins, fonts, a D-Bus or input method connection.
// Short of one, libxcb waits for ever for a reply whose descriptor it could not take. The
// program's own sockets, two at most, come on top.
constexpr long kToolkitDescriptors = 32;

constexpr char kThreadWarning[] = "QThread::start: Thread creation error";
constexpr char kNoPluginFatal[] = "no Qt platform plugin could be initialized";

std::atomic<bool> gStarting{false};
QtMessageHandler gPreviousHandler = nullptr;

// Free descriptor numbers below the limit, counted no further than `wanted`.
long FreeDescriptors(rlim_t limit, long wanted) {
    long free = 0;
    for (rlim_t fd = 0; fd < limit && free < wanted; ++fd)
        if (fcntl(int(fd), F_GETFD) == -1 && errno == EBADF) ++free;
    return free;
}

void EnsureDescriptors() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    // Servers do the same: the soft limit is only a default, and a busy window may need more
    // than a small one leaves.
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    const long free = FreeDescriptors(limit.rlim_cur, kToolkitDescriptors);
    if (free >= kToolkitDescriptors) return;
    std::fprintf(stderr,
                 "udpchat cannot start: %ld file descriptors are free (ulimit -n %llu), the window needs %ld\n",
                 free, static_cast<unsigned long long>(limit.rlim_cur), kToolkitDescriptors);
    std::exit(1);
}

// Qt reports a thread it could not start only as a warning, and then waits for that thread (the
// D-Bus connection's, the X event reader's) to answer. Until the event loop runs, such a
// warning ends the process. _exit, not exit: Qt's static objects would wait for the thread too.
// A window-system plugin that cannot be loaded once the window system has been chosen (too
// little address space to map it, or a broken installation) makes Qt abort with advice to
// reinstall; that ends the process the same way, with what is more likely to be the reason.
void WatchStart(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (gStarting.load(std::memory_order_acquire)) {
        if (message.startsWith(QLatin1String(kThreadWarning))) {
            // Qt appends the system's reason in parentheses.
            QString reason = message.mid(qsizetype(std::strlen(kThreadWarning))).trimmed();
            if (reason.startsWith(u'(') && reason.endsWith(u')')) reason = reason.mid(1, reason.size() - 2);
            const QByteArray why = reason.isEmpty() ? QByteArray("no reason given") : reason.toLocal8Bit();
            std::fprintf(stderr,
                         "udpchat cannot start: the system refused the window a thread (%s; see ulimit -u and -v)\n",
                         why.constData());
            std::fflush(stderr);
            _exit(1);
        }
        if (type == QtFatalMsg && message.contains(QLatin1String(kNoPluginFatal))) {
            std::fputs("udpchat cannot start: Qt could not load its window-system plugin (too little memory, see "
                       "ulimit -v, or a damaged Qt installation)\n",
                       stderr);
            std::fflush(stderr);
            _exit(1);
        }
    }
    gPreviousHandler(type, context, message);
}

// Runs inside the QApplication constructor; the timer fires once its event loop first runs.
void EndStartWatchOnFirstLoop() {
    QTimer::singleShot(0, [] {
        gStarting.store(false, std::memory_order_release);
        qInstallMessageHandler(gPreviousHandler);
    });
}

}  // namespace

void GuardStartResources() {
    // libxcb writes to the X server without MSG_NOSIGNAL: a write that finds the server gone
    // would end the process by SIGPIPE before Qt could report the lost display and exit. Ignored,
    // the write fails and Qt's own handling runs. The program's UDP sockets never raise it.
    std::signal(SIGPIPE, SIG_IGN);
    EnsureDescriptors();
    gStarting.store(true, std::memory_order_release);
    gPreviousHandler = qInstallMessageHandler(WatchStart);
    qAddPreRoutine(EndStartWatchOnFirstLoop);
}

}  // namespace gui_detail
