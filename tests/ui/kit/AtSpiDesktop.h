// A private desktop for assistive-technology tests: an X server (Xvfb), a session bus of its own
// (dbus-daemon), and through it the accessibility bus that at-spi2-core starts on demand. The test
// process shows its real windows on that display with Qt's AT-SPI bridge switched on, and reads
// and drives them as a screen reader does: over D-Bus, through the accessibility bus.
//
// The windows answer on the main thread, so every call here is sent without blocking and the
// event loop runs until its answer arrives.
#pragma once

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QRegularExpression>
#include <QStringList>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/WaitUntil.h"
#include "tests/ui/kit/ReadyChild.h"

namespace gw::test {

// AT-SPI's numbers of the states the tests read (ATSPI_STATE_*).
namespace atspi {
constexpr int checkedState = 4;
constexpr int collapsedState = 5;
constexpr int editableState = 7;
constexpr int expandableState = 9;
constexpr int expandedState = 10;
constexpr int focusableState = 11;
constexpr int modalState = 16;
constexpr int selectedState = 23;
constexpr int showingState = 25;
constexpr int visibleState = 30;
constexpr int readOnlyState = 43;
}  // namespace atspi

// Runs the event loop until `ready` answers true or the time is up.
inline bool spinUntil(const std::function<bool()>& ready, int milliseconds = 10000) {
    return waitUntil(ready, std::chrono::milliseconds(milliseconds));
}

// One accessible object on the bus: the connection that owns it and its path.
struct AtSpiNode {
    QString service;
    QString path;
    bool valid() const { return !service.isEmpty() && !path.isEmpty() && path != QLatin1String("/org/a11y/atspi/null"); }
};

class AtSpiDesktop {
public:
    // Starts the server and the bus and points this process at them. Answers why not on failure
    // (the caller skips).
    std::optional<std::string> start() {
        const std::optional<std::string> xvfb = systemProgram("Xvfb");
        const std::optional<std::string> daemon = systemProgram("dbus-daemon");
        if (!xvfb) return "Xvfb is not installed";
        if (!daemon) return "dbus-daemon is not installed";
        if (!std::filesystem::exists("/usr/libexec/at-spi-bus-launcher")) return "at-spi2-core is not installed";
        const std::optional<std::string> display = server_.startXServer(*xvfb);
        if (!display) return "Xvfb did not start";
        setenv("DISPLAY", (":" + *display).c_str(), 1);
        const std::optional<std::string> address =
            bus_.start({*daemon, "--session", "--nofork", "--nopidfile", "--print-address=3"});
        if (!address) return "dbus-daemon did not start";
        setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
        setenv("NO_AT_BRIDGE", "0", 1);
        unsetenv("WAYLAND_DISPLAY");
        return std::nullopt;
    }

    // After the application object exists: asks the session bus for the accessibility bus (which
    // starts it) and connects to it.
    bool connect() {
        QDBusConnection session = QDBusConnection::connectToBus(QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")),
                                                                QStringLiteral("gw-atspi-session"));
        if (!session.isConnected()) return false;
        const QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                                QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        const std::optional<QDBusMessage> answer = call(session, ask);
        if (!answer || answer->arguments().isEmpty()) return false;
        accessibility_ = QDBusConnection::connectToBus(answer->arguments().at(0).toString(), QStringLiteral("gw-atspi-reader"));
        return accessibility_.isConnected();
    }

    // The root of this application on the accessibility bus, once its bridge has registered it.
    std::optional<AtSpiNode> application(const QString& name) {
        return applicationWhere([&](const QString&, const AtSpiNode& root) { return this->name(root, 500) == name; });
    }

    // The root of the application that process `pid` runs, as soon as its bridge is on the bus,
    // whatever it is named.
    std::optional<AtSpiNode> applicationOf(qint64 pid, int milliseconds = 30000) {
        return applicationWhere(
            [&](const QString& service, const AtSpiNode& root) {
                QDBusMessage owner = QDBusMessage::createMethodCall(
                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
                owner << service;
                const std::optional<QDBusMessage> answer = call(accessibility_, owner, 500);
                // Registered once its root answers as an application.
                return answer && !answer->arguments().isEmpty() && answer->arguments().at(0).toLongLong() == pid &&
                       roleName(root) == QLatin1String("application");
            },
            milliseconds);
    }

    std::optional<QVariant> property(const AtSpiNode& node, const QString& interface, const QString& name,
                                     int timeout = 5000) {
        QDBusMessage ask = QDBusMessage::createMethodCall(node.service, node.path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        ask << interface << name;
        const std::optional<QDBusMessage> answer = call(accessibility_, ask, timeout);
        if (!answer || answer->arguments().isEmpty()) return std::nullopt;
        return answer->arguments().at(0).value<QDBusVariant>().variant();
    }

    QString name(const AtSpiNode& node, int timeout = 5000) {
        return property(node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name"), timeout)
            .value_or(QVariant())
            .toString();
    }

    // The node's states as AT-SPI numbers them (ATSPI_STATE_*), one bit each; none when it did not
    // answer.
    quint64 states(const AtSpiNode& node) {
        const std::optional<QDBusMessage> answer = method(node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetState"));
        if (!answer || answer->arguments().isEmpty()) return 0;
        const QDBusArgument argument = answer->arguments().at(0).value<QDBusArgument>();
        quint64 bits = 0;
        int word = 0;
        argument.beginArray();
        while (!argument.atEnd()) {
            quint32 part = 0;
            argument >> part;
            if (word < 2) bits |= quint64(part) << (32 * word);
            ++word;
        }
        argument.endArray();
        return bits;
    }
    static bool has(quint64 states, int state) { return (states & (quint64(1) << state)) != 0; }

    // The AT-SPI interfaces the node offers ("org.a11y.atspi.Text" and so on).
    QStringList interfaces(const AtSpiNode& node) {
        const std::optional<QDBusMessage> answer =
            method(node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetInterfaces"));
        return answer && !answer->arguments().isEmpty() ? answer->arguments().at(0).toStringList() : QStringList();
    }

    // The whole text of a node with the Text interface.
    std::optional<QString> text(const AtSpiNode& node) {
        const std::optional<QDBusMessage> answer =
            method(node, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"), {0, -1});
        if (!answer || answer->arguments().isEmpty()) return std::nullopt;
        return answer->arguments().at(0).toString();
    }

    // Whether the node is on screen (AT-SPI's showing state), as a screen reader's review meets it.
    bool showing(const AtSpiNode& node) {
        const std::optional<QDBusMessage> answer = method(node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetState"));
        if (!answer || answer->arguments().isEmpty()) return false;
        const QDBusArgument argument = answer->arguments().at(0).value<QDBusArgument>();
        std::vector<quint32> words;
        argument.beginArray();
        while (!argument.atEnd()) {
            quint32 word = 0;
            argument >> word;
            words.push_back(word);
        }
        argument.endArray();
        return !words.empty() && (words[0] & (1u << atspi::showingState)) != 0;
    }

    QString roleName(const AtSpiNode& node) {
        const std::optional<QDBusMessage> answer = method(node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRoleName"));
        return answer && !answer->arguments().isEmpty() ? answer->arguments().at(0).toString() : QString();
    }

    std::vector<AtSpiNode> children(const AtSpiNode& node) {
        std::vector<AtSpiNode> list;
        const std::optional<QDBusMessage> answer = method(node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"));
        if (!answer || answer->arguments().isEmpty()) return list;
        const QDBusArgument argument = answer->arguments().at(0).value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) list.push_back(reference(argument));
        argument.endArray();
        return list;
    }

    // The names of the nodes that label this one (AT-SPI's labelled-by relation), as a screen
    // reader reads them before a control's own name.
    QStringList labelledBy(const AtSpiNode& node) {
        constexpr quint32 labelledByRelation = 2;  // ATSPI_RELATION_LABELLED_BY
        QStringList names;
        const std::optional<QDBusMessage> answer =
            method(node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRelationSet"));
        if (!answer || answer->arguments().isEmpty()) return names;
        const QDBusArgument argument = answer->arguments().at(0).value<QDBusArgument>();
        std::vector<AtSpiNode> labels;
        argument.beginArray();
        while (!argument.atEnd()) {
            quint32 type = 0;
            argument.beginStructure();
            argument >> type;
            argument.beginArray();
            while (!argument.atEnd()) {
                const AtSpiNode target = reference(argument);
                if (type == labelledByRelation) labels.push_back(target);
            }
            argument.endArray();
            argument.endStructure();
        }
        argument.endArray();
        for (const AtSpiNode& label : labels) names << name(label);
        return names;
    }

    // The names of the node's actions, in order.
    QStringList actions(const AtSpiNode& node) {
        QStringList names;
        const std::optional<QDBusMessage> answer = method(node, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("GetActions"));
        if (!answer || answer->arguments().isEmpty()) return names;
        const QDBusArgument argument = answer->arguments().at(0).value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            QString actionName, description, keys;
            argument.beginStructure();
            argument >> actionName >> description >> keys;
            argument.endStructure();
            names << actionName;
        }
        argument.endArray();
        return names;
    }

    // Runs the action of that name (case ignored); false when the node has none.
    bool doAction(const AtSpiNode& node, const QString& actionName) {
        const int index = int(actions(node).indexOf(QRegularExpression(QRegularExpression::escape(actionName),
                                                                         QRegularExpression::CaseInsensitiveOption)));
        if (index < 0) return false;
        const std::optional<QDBusMessage> answer =
            method(node, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"), {index});
        return answer && !answer->arguments().isEmpty() && answer->arguments().at(0).toBool();
    }

    // Replaces the text of an editable field, as a screen reader's user types it.
    bool setText(const AtSpiNode& node, const QString& text) {
        const std::optional<QDBusMessage> answer =
            method(node, QStringLiteral("org.a11y.atspi.EditableText"), QStringLiteral("SetTextContents"), {text});
        return answer && !answer->arguments().isEmpty() && answer->arguments().at(0).toBool();
    }

    // Sets the value of a node with a value (a scroll bar, a slider), as assistive technology does.
    bool setValue(const AtSpiNode& node, double value) {
        QDBusMessage ask = QDBusMessage::createMethodCall(node.service, node.path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Set"));
        ask << QStringLiteral("org.a11y.atspi.Value") << QStringLiteral("CurrentValue") << QVariant::fromValue(QDBusVariant(value));
        return call(accessibility_, ask).has_value();
    }
    std::optional<double> value(const AtSpiNode& node) {
        const std::optional<QVariant> current = property(node, QStringLiteral("org.a11y.atspi.Value"), QStringLiteral("CurrentValue"));
        if (!current) return std::nullopt;
        return current->toDouble();
    }

    // Where the node is on screen: x, y, width, height.
    std::optional<std::array<int, 4>> extents(const AtSpiNode& node) {
        const std::optional<QDBusMessage> answer =
            method(node, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GetExtents"), {quint32(0)});
        if (!answer || answer->arguments().isEmpty()) return std::nullopt;
        const QDBusArgument argument = answer->arguments().at(0).value<QDBusArgument>();
        std::array<int, 4> box{};
        argument.beginStructure();
        argument >> box[0] >> box[1] >> box[2] >> box[3];
        argument.endStructure();
        return box;
    }

    // The cell of a table at a row and column.
    AtSpiNode cell(const AtSpiNode& table, int row, int column) {
        const std::optional<QDBusMessage> answer =
            method(table, QStringLiteral("org.a11y.atspi.Table"), QStringLiteral("GetAccessibleAt"), {row, column});
        if (!answer || answer->arguments().isEmpty()) return {};
        return reference(answer->arguments().at(0).value<QDBusArgument>());
    }

    int tableColumns(const AtSpiNode& table) {
        return property(table, QStringLiteral("org.a11y.atspi.Table"), QStringLiteral("NColumns")).value_or(QVariant(0)).toInt();
    }

    // Depth first, the nodes on screen under `from` (itself included) that `wanted` picks;
    // branches whose role is in `skip` are not entered.
    std::vector<AtSpiNode> find(const AtSpiNode& from, const std::function<bool(const QString& role, const QString& name)>& wanted,
                                const QStringList& skip = {}) {
        std::vector<AtSpiNode> found;
        std::function<void(const AtSpiNode&, int)> visit = [&](const AtSpiNode& node, int depth) {
            if (!node.valid() || depth > 40 || (depth > 0 && !showing(node))) return;
            const QString role = roleName(node);
            if (wanted(role, name(node))) found.push_back(node);
            if (skip.contains(role)) return;
            for (const AtSpiNode& child : children(node)) visit(child, depth + 1);
        };
        visit(from, 0);
        return found;
    }

    // Any method of one of the node's interfaces, as a reader that reads everything asks it; its
    // answer, or nothing when the node did not answer (it may be gone).
    std::optional<QDBusMessage> ask(const AtSpiNode& node, const QString& interface, const QString& member,
                                    const QVariantList& arguments = {}) {
        return method(node, interface, member, arguments);
    }

    QDBusConnection& bus() { return accessibility_; }

private:
    static AtSpiNode reference(const QDBusArgument& argument) {
        AtSpiNode node;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> node.service >> path;
        argument.endStructure();
        node.path = path.path();
        return node;
    }

    std::optional<QDBusMessage> method(const AtSpiNode& node, const QString& interface, const QString& member,
                                       const QVariantList& arguments = {}) {
        QDBusMessage ask = QDBusMessage::createMethodCall(node.service, node.path, interface, member);
        ask.setArguments(arguments);
        return call(accessibility_, ask);
    }

    // The root of the first application on the bus (other than this reader) that `wanted` picks,
    // asked again until one is there or the time is up.
    std::optional<AtSpiNode> applicationWhere(const std::function<bool(const QString&, const AtSpiNode&)>& wanted,
                                              int milliseconds = 10000) {
        std::optional<AtSpiNode> found;
        spinUntil(
            [&] {
                const QDBusMessage ask = QDBusMessage::createMethodCall(
                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames"));
                const std::optional<QDBusMessage> names = call(accessibility_, ask);
                if (!names || names->arguments().isEmpty()) return false;
                for (const QString& service : names->arguments().at(0).toStringList()) {
                    if (!service.startsWith(QLatin1Char(':')) || service == accessibility_.baseService()) continue;
                    const AtSpiNode root{service, QStringLiteral("/org/a11y/atspi/accessible/root")};
                    if (wanted(service, root)) {
                        found = root;
                        return true;
                    }
                }
                return false;
            },
            milliseconds);
        return found;
    }

    // Sends without blocking and runs the event loop until the answer (the windows answering are
    // on this thread).
    static std::optional<QDBusMessage> call(QDBusConnection& connection, const QDBusMessage& message, int timeout = 5000) {
        QDBusPendingCall pending = connection.asyncCall(message, timeout);
        if (!spinUntil([&] { return pending.isFinished(); }, timeout + 1000)) return std::nullopt;
        const QDBusMessage reply = pending.reply();
        if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
        return reply;
    }

    ReadyChild server_;
    ReadyChild bus_;
    QDBusConnection accessibility_{QStringLiteral("gw-atspi-none")};
};

}  // namespace gw::test
