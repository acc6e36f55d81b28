#include "Session.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace gui_detail {
namespace {

// Whether Qt would find a window-system plugin under this name: the places it looks in, in its
// order, and a plugin whose metadata carries the name as one of its keys. Only the metadata is
// read; nothing is loaded.
bool HasPlatformPlugin(const QString& name) {
    QStringList folders;
    const QString own = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!own.isEmpty()) folders << own;
    for (const QString& path : QCoreApplication::libraryPaths()) folders << path + QStringLiteral("/platforms");
    for (const QString& folder : folders) {
        const QDir dir(folder);
        for (const QString& file : dir.entryList({QStringLiteral("*.so")}, QDir::Files)) {
            QPluginLoader plugin(dir.filePath(file));
            const QJsonArray keys = plugin.metaData().value(QStringLiteral("MetaData")).toObject()
                                        .value(QStringLiteral("Keys")).toArray();
            for (const auto& key : keys)
                if (key.toString().compare(name, Qt::CaseInsensitive) == 0) return true;
        }
    }
    return false;
}

// The probe's connection stays open until Qt has its own: an X server whose last client leaves
// resets, and refuses a connection made during the reset, which Qt takes for no X server at all.
xcb_connection_t* gProbe = nullptr;

// An X server answers when a whole connection, its authorisation included, can be made. Under
// GNOME this is also what starts XWayland when it is not running yet.
bool XServerAnswers() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return false;
    }
    gProbe = connection;
    return true;
}

// A compositor answers when its socket takes a connection. The socket is found the way the
// Wayland client library finds it: WAYLAND_DISPLAY as a path, or a name in XDG_RUNTIME_DIR.
bool CompositorAnswers(const std::string& display) {
    std::string path = display;
    if (path.front() != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime) return false;
        path = std::string(runtime) + "/" + path;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    path.copy(address.sun_path, path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answers;
}

[[noreturn]] void CannotOpenWindow(const std::string& why) {
    std::fprintf(stderr, "udpchat cannot open a window: %s\n", why.c_str());
    std::exit(1);
}

}  // namespace

void ChooseWindowSystem() {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return;
    const std::string x11 = qEnvironmentVariable("DISPLAY").toStdString();
    const std::string wayland = qEnvironmentVariable("WAYLAND_DISPLAY").toStdString();
    // A compositor that started the program on a socket of its own passes the socket instead.
    const bool waylandSocket = !qEnvironmentVariableIsEmpty("WAYLAND_SOCKET");
    if (x11.empty() && wayland.empty() && !waylandSocket) {
        std::fputs("udpchat needs a graphical session (no DISPLAY or WAYLAND_DISPLAY was found)\n", stderr);
        std::exit(1);
    }

    // X11 first: the window and its boxes are placed, framed and tested there, and XWayland
    // gives the same on a Wayland desktop.
    std::string noX11;
    if (x11.empty())
        noX11 = "DISPLAY is not set";
    else if (!HasPlatformPlugin(QStringLiteral("xcb")))
        noX11 = "Qt's X11 platform plugin is not installed (package qt6-qpa-plugins)";
    else if (!XServerAnswers())
        noX11 = "no X server answers at DISPLAY=" + x11;
    if (noX11.empty()) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        return;
    }

    std::string noWayland;
    if (wayland.empty() && !waylandSocket)
        noWayland = "WAYLAND_DISPLAY is not set";
    else if (!waylandSocket && !CompositorAnswers(wayland))
        noWayland = "no Wayland compositor answers at WAYLAND_DISPLAY=" + wayland;
    else if (!HasPlatformPlugin(QStringLiteral("wayland")))
        noWayland = "Qt's Wayland platform plugin is not installed (package qt6-wayland)";
    if (noWayland.empty()) {
        qputenv("QT_QPA_PLATFORM", "wayland");
        return;
    }
    CannotOpenWindow(noX11 + ", and " + noWayland);
}

void EndWindowSystemProbe() {
    if (gProbe) xcb_disconnect(gProbe);
    gProbe = nullptr;
}

}  // namespace gui_detail
