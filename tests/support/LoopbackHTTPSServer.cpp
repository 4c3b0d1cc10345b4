#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

#include "tests/support/LoopbackHTTPSServer.h"

#include <openssl/pem.h>

#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace gw::test {

namespace {

// Folds only A to Z, whatever the locale, which is enough for header names.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The most a stream hands to the sink in one call.
constexpr std::size_t pieceSize = 16 * 1024;

}  // namespace

// When a header was sent more than once, the first one recorded is returned.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

Reply Reply::bytes(std::string body, std::string contentType) {
    Reply reply;
    reply.headers = {{"Content-Type", std::move(contentType)}};
    reply.body = std::move(body);
    return reply;
}

Reply Reply::json(int status, std::string body) {
    Reply reply = bytes(std::move(body), "application/json");
    reply.status = status;
    return reply;
}

Reply Reply::redirect(int status, std::string location) {
    Reply reply;
    reply.status = status;
    reply.headers = {{"Location", std::move(location)}};
    return reply;
}

// `mutex` guards `stopped`, `handlers` and `recorded`. `port` and `caPEM` are set in start()
// before the listening thread exists, so they are read without it. `ownAuthority` stays null when
// the caller brings an authority.
struct LoopbackHTTPSServer::Impl {
    std::unique_ptr<TestCertificateAuthority> ownAuthority;
    std::string caPEM;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable stopping;
    bool stopped = false;
    std::map<std::pair<std::string, std::string>, Handler> handlers;
    std::vector<RecordedRequest> recorded;

    // Waits for the stall to pass; false once the server is stopping.
    bool stall(std::chrono::milliseconds duration) {
        // wait_for gives the mutex back while it waits, so other requests are still served. For a
        // stall of 300 ms, a stop() after 50 ms ends the wait there with false; a server already
        // stopped does not wait at all.
        std::unique_lock lock(mutex);
        return !stopping.wait_for(lock, duration, [this] { return stopped; });
    }

    void serve(const httplib::Request& request, httplib::Response& response) {
        RecordedRequest record;
        record.method = request.method;
        // The target as the client sent it, query and escapes included, whereas the lookup below
        // uses the decoded path: "/a%20b?x=1" is recorded like that and finds the handler for "/a
        // b".
        record.rawPath = request.target;
        for (const auto& [name, value] : request.headers) record.headers.emplace_back(name, value);
        record.body = request.body;
        Handler handler;
        {
            std::lock_guard lock(mutex);
            // Recorded before the lookup, so requests answered with 404 count too.
            recorded.push_back(record);
            // HEAD is answered by the GET handler, though the record keeps HEAD as its method.
            const std::string method = request.method == "HEAD" ? "GET" : request.method;
            auto found = handlers.find({method, request.path});
            // Copied out so that it runs without the lock: a handler may then call requests() or
            // handle() on this server without deadlock, and a slow one does not hold up others.
            if (found != handlers.end()) handler = found->second;
        }
        if (!handler) {
            response.status = 404;
            response.set_content("not found", "text/plain");
            return;
        }
        apply(handler(record), response);
    }

    void apply(Reply reply, httplib::Response& response) {
        response.status = reply.status;
        // Kept apart from the other headers because httplib's content setters take the type as an
        // argument and write that header themselves.
        std::string contentType = "application/octet-stream";
        for (const auto& [name, value] : reply.headers) {
            if (equalIgnoringCase(name, "Content-Type")) {
                contentType = value;
            } else {
                response.headers.emplace(name, value);
            }
        }
        const bool streamed = reply.chunked || reply.statedLength || reply.stallAfter || reply.dripEvery.count() > 0;
        if (!streamed) {
            response.set_content(reply.body, contentType);
            return;
        }
        struct Stream {
            Reply reply;
            bool stalled = false;
        };
        // httplib calls the provider after apply() has returned, so the reply must live on the
        // heap, and copies of the lambda must share one `stalled` flag. `reply` is moved from here
        // on; use stream->reply.
        auto stream = std::make_shared<Stream>(Stream{std::move(reply)});
        // Writes the next piece from `offset`; false once the connection should end.
        auto next = [this, stream](std::size_t offset, httplib::DataSink& sink) -> int {
            const Reply& r = stream->reply;
            // Dripping waits before each single byte, so 3 bytes at 100 ms take about 300 ms. It
            // takes precedence over stallAfter, which is not looked at.
            if (r.dripEvery.count() > 0) {
                if (offset >= r.body.size()) return 0;
                if (!stall(r.dripEvery)) return -1;
                return sink.write(r.body.data() + offset, 1) ? 1 : -1;
            }
            // For a body of 40000 bytes with stallAfter 20000, the pieces end at 16384 and 20000,
            // then comes the stall, then pieces end at 36384 and 40000. A stallAfter beyond the
            // body is cut to its size.
            const std::size_t cut = std::min(r.stallAfter.value_or(r.body.size()), r.body.size());
            if (offset < cut || (offset < r.body.size() && stream->stalled)) {
                const std::size_t end = std::min(offset < cut ? cut : r.body.size(), offset + pieceSize);
                return sink.write(r.body.data() + offset, end - offset) ? 1 : -1;
            }
            if (!stream->stalled && r.stallAfter) {
                // Set before the wait so that the stall happens once. In a chunked reply whose cut
                // is the body's end, it falls between the last byte and the closing chunk.
                stream->stalled = true;
                if (r.onStall) r.onStall();
                if (!stall(r.stallFor)) return -1;
                if (offset < r.body.size()) return sink.write(r.body.data() + offset, std::min(pieceSize, r.body.size() - offset)) ? 1 : -1;
            }
            return 0;  // the body is all sent
        };
        // Chunked wins when a stated length is given as well. Only a body sent in full gets the
        // closing chunk through done(); a stopped or failed one ends without it, so the client can
        // tell it was cut short.
        if (stream->reply.chunked) {
            response.set_chunked_content_provider(contentType, [next](std::size_t offset, httplib::DataSink& sink) {
                const int written = next(offset, sink);
                if (written == 0) sink.done();
                return written >= 0;
            });
        } else {
            // The stated length may exceed the body: with 100 announced and 60 present, the client
            // gets 60 bytes and then a closed connection.
            const std::size_t length = stream->reply.statedLength.value_or(stream->reply.body.size());
            response.set_content_provider(length, contentType,
                                          [next](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                              // Nothing left to send although more was announced: close.
                                              return next(offset, sink) > 0;
                                          });
        }
    }

    void start(const TestCertificateAuthority& authority, const std::vector<std::string>& dnsNames,
               const std::vector<std::string>& ipAddresses) {
        // A client that goes away mid-body must not end the test process.
        std::signal(SIGPIPE, SIG_IGN);
        caPEM = authority.certificatePEM();
        const auto issued = authority.issueServerCertificate(dnsNames, ipAddresses);
        // The BIO reads the PEM text in place, so `issued` must live until both have been parsed.
        BIO* certBio = BIO_new_mem_buf(issued.certificatePEM.data(), static_cast<int>(issued.certificatePEM.size()));
        BIO* keyBio = BIO_new_mem_buf(issued.privateKeyPEM.data(), static_cast<int>(issued.privateKeyPEM.size()));
        X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
        EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
        BIO_free(certBio);
        BIO_free(keyBio);
        if (cert == nullptr || key == nullptr) throw std::runtime_error("loopback server: bad certificate");
        server = std::make_unique<httplib::SSLServer>(cert, key);
        X509_free(cert);  // the server's TLS context holds its own references
        EVP_PKEY_free(key);
        if (!server->is_valid()) throw std::runtime_error("loopback server: TLS set-up failed");

        // An idle kept-alive connection occupies a worker, so it is given up after a second and
        // does not hold up stop() for long.
        server->set_keep_alive_timeout(1);
        server->set_tcp_nodelay(true);  // headers and body go out as separate writes
        server->set_payload_max_length(64 * 1024 * 1024);
        httplib::Server::Handler handler = [this](const httplib::Request& request, httplib::Response& response) {
            serve(request, response);
        };
        // There is no registration for HEAD because httplib routes it to the Get handlers. The
        // patterns match every path, and serve() does the real lookup.
        server->Get(".*", handler);
        server->Post(".*", handler);
        server->Put(".*", handler);
        server->Patch(".*", handler);
        server->Delete(".*", handler);
        server->Options(".*", handler);

        // Binding before the thread starts makes the port known to the constructor's caller and
        // lets a failure throw on this thread.
        port = server->bind_to_any_port("127.0.0.1");
        if (port <= 0) throw std::runtime_error("loopback server: bind failed");
        thread = std::thread([this] { server->listen_after_bind(); });
        // Polls for about two seconds. httplib's stop() has no effect on a server that is not yet
        // running, so start() must not return earlier.
        for (int i = 0; i < 2000 && !server->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!server->is_running()) throw std::runtime_error("loopback server: did not start");
    }

    // The flag makes a second call return at once. It is set under the mutex so that a stream
    // about to wait cannot miss the wake-up. The listening loop returns only when its workers are
    // done, so waking the stalls first spares the join from waiting them out. For the same reason
    // a handler must not call this.
    void stop() {
        {
            std::lock_guard lock(mutex);
            if (stopped) return;
            stopped = true;
        }
        stopping.notify_all();
        if (server) server->stop();
        if (thread.joinable()) thread.join();
    }
};

LoopbackHTTPSServer::LoopbackHTTPSServer() : impl_(std::make_unique<Impl>()) {
    impl_->ownAuthority = std::make_unique<TestCertificateAuthority>("Glintwatch Loopback Test CA");
    impl_->start(*impl_->ownAuthority, {"localhost"}, {"127.0.0.1"});
}

// The authority is used only during the call and need not outlive it. For baseURL() to verify,
// `ipAddresses` must include 127.0.0.1.
LoopbackHTTPSServer::LoopbackHTTPSServer(const TestCertificateAuthority& authority,
                                         const std::vector<std::string>& dnsNames,
                                         const std::vector<std::string>& ipAddresses)
    : impl_(std::make_unique<Impl>()) {
    impl_->start(authority, dnsNames, ipAddresses);
}

// The thread must be joined before Impl goes, since its handlers use Impl and destroying a
// joinable std::thread ends the process.
LoopbackHTTPSServer::~LoopbackHTTPSServer() { stop(); }

// Replaces an earlier handler for the same pair, also while the server runs. Paths match exactly,
// and one registered under "HEAD" is not reached, since serve() looks that method up as GET.
void LoopbackHTTPSServer::handle(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->handlers[{method, path}] = std::move(handler);
}

void LoopbackHTTPSServer::handle(const std::string& method, const std::string& path, Reply reply) {
    handle(method, path, [reply](const RecordedRequest&) { return reply; });
}

int LoopbackHTTPSServer::port() const { return impl_->port; }
std::string LoopbackHTTPSServer::baseURL() const { return "https://127.0.0.1:" + std::to_string(impl_->port); }
std::string LoopbackHTTPSServer::url(std::string_view path) const { return baseURL() + std::string(path); }
const std::string& LoopbackHTTPSServer::caPEM() const { return impl_->caPEM; }

// A copy taken under the lock, so later requests do not change it.
std::vector<RecordedRequest> LoopbackHTTPSServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded;
}

std::size_t LoopbackHTTPSServer::requestCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded.size();
}

void LoopbackHTTPSServer::clearRequests() {
    std::lock_guard lock(impl_->mutex);
    impl_->recorded.clear();
}

void LoopbackHTTPSServer::stop() { impl_->stop(); }

}  // namespace gw::test
