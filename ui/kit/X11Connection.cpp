#include "ui/kit/X11Connection.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>

#include <xcb/xcbext.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>
#include <utility>

namespace gw::X11Connection {

namespace {

// Sends a client message of 32-bit values about `window` to `destination`.
void sendMessage(xcb_connection_t* x, xcb_window_t destination, std::uint32_t mask, xcb_window_t window,
                 xcb_atom_t type, const std::array<std::uint32_t, 5>& data) {
    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    for (std::size_t i = 0; i < data.size(); ++i) message.data.data32[i] = data[i];
    xcb_send_event(x, 0, destination, mask, reinterpret_cast<const char*>(&message));
    xcb_flush(x);
}

std::unordered_map<std::string, xcb_atom_t>& knownAtoms() {
    static std::unordered_map<std::string, xcb_atom_t> atoms;
    return atoms;
}

// The answers to requests sent without waiting. Each batch of requests is followed by a marker: a
// client message this connection sends to a window of its own, which the server delivers after
// the answers to everything sent before it. When the marker comes through Qt's event stream, the
// answers of its batch are taken (they are in already) and handed on.
class Answers final : public QObject, public QAbstractNativeEventFilter {
public:
    // The one instance, made on first use and owned by the application object; null off X11.
    static Answers* instance() {
        static QPointer<Answers> made;
        if (made) return made;
        xcb_connection_t* x = connection();
        if (x == nullptr || QCoreApplication::instance() == nullptr) return nullptr;
        made = new Answers(x);
        return made;
    }

    ~Answers() override {
        if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    // Hands the answer to request `sequence` (or null when the server refused it) to `take`, once
    // the next marker is through, as long as `context` lives.
    void expect(unsigned int sequence, QObject* context, std::function<void(void*)> take) {
        pending_.push_back(Pending{sequence, nextMarker_, QPointer<QObject>(context), std::move(take), 0});
    }

    // Runs `then` once the answers expected so far are handed on (no request of its own).
    void then(QObject* context, std::function<void()> after) {
        pending_.push_back(Pending{0, nextMarker_, QPointer<QObject>(context),
                                   [after = std::move(after)](void*) { after(); }, 0});
    }

    // Sends the marker behind the requests made since the last one.
    void mark() {
        // With no event mask, the event goes to the client that made the window: this one.
        sendMessage(x_, window_, XCB_EVENT_MASK_NO_EVENT, window_, XCB_ATOM_INTEGER, {nextMarker_++, 0, 0, 0, 0});
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t" || message == nullptr) return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        if (client->window != window_ || client->format != 32) return false;
        arrived(client->data.data32[0]);
        return true;  // ours alone
    }

private:
    struct Pending {
        unsigned int sequence;  // 0: nothing to take, only a step to run
        std::uint32_t marker;
        QPointer<QObject> context;
        std::function<void(void*)> take;
        int misses;
    };

    explicit Answers(xcb_connection_t* x) : QObject(QCoreApplication::instance()), x_(x) {
        // A window nobody sees, only for the markers: never mapped, not managed.
        window_ = xcb_generate_id(x_);
        const std::uint32_t overrideRedirect = 1;
        xcb_create_window(x_, 0, window_, root(), -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                          XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    void arrived(std::uint32_t marker) {
        // Taken out first: a step may send requests of its own, with a marker of their own.
        std::deque<Pending> due;
        while (!pending_.empty() && pending_.front().marker <= marker) {
            due.push_back(std::move(pending_.front()));
            pending_.pop_front();
        }
        bool late = false;
        for (Pending& entry : due) {
            if (entry.sequence == 0) {
                if (entry.context) entry.take(nullptr);
                continue;
            }
            void* reply = nullptr;
            xcb_generic_error_t* error = nullptr;
            if (xcb_poll_for_reply(x_, entry.sequence, &reply, &error) == 0 && entry.misses < 3) {
                // Not read yet, against the server's order: looked for again behind a new marker.
                ++entry.misses;
                entry.marker = nextMarker_;
                pending_.push_front(std::move(entry));
                late = true;
                continue;
            }
            std::unique_ptr<void, decltype(&std::free)> owned(reply, &std::free);
            std::free(error);
            if (entry.context) entry.take(owned.get());
        }
        if (late) mark();
    }

    xcb_connection_t* x_;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    std::uint32_t nextMarker_ = 1;
    std::deque<Pending> pending_;
};

}  // namespace

xcb_connection_t* connection() {
    if (qGuiApp == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_window_t root() {
    xcb_connection_t* x = connection();
    if (x == nullptr) return XCB_WINDOW_NONE;
    const xcb_setup_t* setup = xcb_get_setup(x);
    if (setup == nullptr) return XCB_WINDOW_NONE;
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    return screens.rem > 0 ? screens.data->root : xcb_window_t(XCB_WINDOW_NONE);
}

xcb_atom_t atom(const char* name) {
    xcb_connection_t* x = connection();
    if (x == nullptr || name == nullptr) return XCB_ATOM_NONE;
    const auto known = knownAtoms().find(name);
    if (known != knownAtoms().end()) return known->second;
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    if (found != XCB_ATOM_NONE) knownAtoms().emplace(name, found);
    return found;
}

void internAtoms(const std::vector<std::string>& names, QObject* context,
                 std::function<void(const std::vector<xcb_atom_t>&)> ready) {
    Answers* answers = Answers::instance();
    if (answers == nullptr || context == nullptr) return;
    xcb_connection_t* x = connection();
    for (const std::string& name : names) {
        if (knownAtoms().count(name) != 0) continue;
        const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(x, 0, std::uint16_t(name.size()), name.data());
        answers->expect(cookie.sequence, answers, [name](void* reply) {
            const auto* interned = static_cast<const xcb_intern_atom_reply_t*>(reply);
            if (interned != nullptr && interned->atom != XCB_ATOM_NONE) knownAtoms().emplace(name, interned->atom);
        });
    }
    answers->then(context, [names, ready = std::move(ready)] {
        std::vector<xcb_atom_t> atoms;
        for (const std::string& name : names) {
            const auto known = knownAtoms().find(name);
            atoms.push_back(known != knownAtoms().end() ? known->second : xcb_atom_t(XCB_ATOM_NONE));
        }
        ready(atoms);
    });
    answers->mark();
}

void readProperty(xcb_window_t window, xcb_atom_t property, QObject* context,
                  std::function<void(std::optional<std::vector<std::uint32_t>>)> answered) {
    Answers* answers = Answers::instance();
    if (answers == nullptr || context == nullptr || property == XCB_ATOM_NONE) return;
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection(), 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
    answers->expect(cookie.sequence, context, [answered = std::move(answered)](void* reply) {
        const auto* value = static_cast<xcb_get_property_reply_t*>(reply);
        if (value == nullptr || value->type == XCB_ATOM_NONE || value->format != 32) {
            answered(std::nullopt);
            return;
        }
        const auto* begin = static_cast<const std::uint32_t*>(xcb_get_property_value(value));
        answered(std::vector<std::uint32_t>(begin, begin + xcb_get_property_value_length(value) / 4));
    });
    answers->mark();
}

void askWindowManager(xcb_window_t window, xcb_atom_t type, const std::array<std::uint32_t, 5>& data) {
    xcb_connection_t* x = connection();
    const xcb_window_t to = root();
    if (x == nullptr || to == XCB_WINDOW_NONE || type == XCB_ATOM_NONE) return;
    sendMessage(x, to, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, window, type, data);
}

}  // namespace gw::X11Connection
