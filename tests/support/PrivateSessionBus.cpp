#include "tests/support/PrivateSessionBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace gw::test {

PrivateSessionBus::PrivateSessionBus() {
    char folder[] = "/tmp/gw-bus-XXXXXX";
    if (mkdtemp(folder) == nullptr) return;
    folder_ = folder;
    const std::string config = folder_ + "/bus.conf";
    {
        // The block closes the file, so the whole configuration is written out before the daemon
        // reads it.
        std::ofstream out(config);
        out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:tmpdir="
            << folder_
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
               "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n";
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    const std::string configArgument = "--config-file=" + config;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // The daemon ends with the test, even when the test dies.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before the prctl call, the signal would never come, so a changed
        // parent ends the child here.
        if (getppid() != parent) _exit(127);
        // The daemon must inherit descriptor 3 across exec. dup2 makes a copy without
        // close-on-exec, but dup2(3, 3) changes nothing, so in that case the flag is cleared by
        // hand.
        if (fds[1] == 3) {
            fcntl(3, F_SETFD, 0);
        } else {
            dup2(fds[1], 3);
        }
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) dup2(null, 1);
        execlp("dbus-daemon", "dbus-daemon", configArgument.c_str(), "--nofork", "--print-address=3",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the parent's write end closed, read returns 0 once a daemon that failed has exited,
    // instead of poll running out its 10 seconds.
    close(fds[1]);
    std::string text;
    pollfd wait{fds[0], POLLIN, 0};
    char buffer[512];
    while (pid_ > 0 && text.find('\n') == std::string::npos && poll(&wait, 1, 10000) == 1) {
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    if (text.find('\n') != std::string::npos) address = QString::fromStdString(text.substr(0, text.find('\n')));
}

void PrivateSessionBus::pause() const {
    if (pid_ > 0) kill(pid_, SIGSTOP);
}

// Needed before destruction if the bus was paused: a stopped process acts on SIGTERM only once
// continued, and the destructor waits for its exit.
void PrivateSessionBus::resume() const {
    if (pid_ > 0) kill(pid_, SIGCONT);
}

PrivateSessionBus::~PrivateSessionBus() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (!folder_.empty()) {
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }
}

bool NotificationPeer::start(QDBusConnection& connection) {
    // The object goes up before the name, so a client that sees the name owned finds the object
    // there.
    return connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                     QDBusConnection::ExportAllSlots) &&
           connection.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

std::vector<PostedNotification> NotificationPeer::posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
}

uint NotificationPeer::Notify(const QString& appName, uint, const QString&, const QString& summary,
                              const QString& body, const QStringList&, const QVariantMap&, int) {
    std::lock_guard lock(mutex_);
    // IDs count from 1. The replaced ID is ignored, so an update is recorded as a further entry.
    posted_.push_back(PostedNotification{appName, summary, body, ++nextID_});
    return nextID_;
}

void NotificationPeer::CloseNotification(uint id) {
    std::lock_guard lock(mutex_);
    for (PostedNotification& notification : posted_) {
        // The entry stays for posted(); an unknown ID changes nothing.
        if (notification.id == id) notification.closed = true;
    }
}

std::vector<PostedNotification> NotificationPeer::shown() const {
    std::lock_guard lock(mutex_);
    std::vector<PostedNotification> open;
    for (const PostedNotification& notification : posted_) {
        if (!notification.closed) open.push_back(notification);
    }
    return open;
}

QStringList NotificationPeer::GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("body-markup")}; }

}  // namespace gw::test
