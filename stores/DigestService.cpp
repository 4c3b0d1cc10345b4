#include "stores/DigestService.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/ProcessSpawn.h"
#include "protocol/SHA256.h"

namespace gw::DigestService {

namespace {

std::mutex helperMutex;
std::filesystem::path helperProgram;

bool sendAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// A helper started with one end of a socket pair as its standard input (and as its standard output
// when it answers there), and this process's end.
struct HelperRun {
    pid_t pid = -1;
    int socket = -1;
};

std::optional<HelperRun> startHelper(const std::vector<std::string>& argv, bool answersOnOutput) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return std::nullopt;
    const SpawnedProcess child = ProcessSpawn::spawn(argv, ProcessSpawn::environmentWith({}), false, {},
                                                     ends[1], answersOnOutput ? ends[1] : -1);
    close(ends[1]);
    if (!child.started()) {
        close(ends[0]);
        return std::nullopt;
    }
    return HelperRun{child.pid, ends[0]};
}

// Closes this process's end and waits for the helper: its exit status, or -1 when it did not exit
// normally.
int finishHelper(const HelperRun& run) {
    close(run.socket);
    int status = 0;
    while (waitpid(run.pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A helper run that answers one digest request after another (VerifyRequest::sessionArgument),
// started ahead of its requests (startHelperEarly). One request is exchanged at a time; the run
// ends when the last holder lets it go: its end of input closed, it exits, and it is waited for
// on a thread of its own, so that nobody waits for a helper that may still be loading.
struct Session {
    HelperRun run;
    std::filesystem::path program;
    std::mutex exchange;
    bool broken = false;  // an exchange failed: the run is not asked again

    Session(HelperRun started, std::filesystem::path of) : run(started), program(std::move(of)) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() {
        std::thread([run = run] { finishHelper(run); }).detach();
    }
};

// Never destroyed: a session left at exit ends with the process, not in a static destructor.
std::shared_ptr<Session>& session = *new std::shared_ptr<Session>();  // guarded by helperMutex
bool sessionsClosed = false;  // by endEarlyHelpers, until another helper is named

std::shared_ptr<Session> sessionOf(const std::filesystem::path& program) {
    std::lock_guard lock(helperMutex);
    if (session && session->program == program) return session;
    return nullptr;
}

bool receiveExactly(int descriptor, char* into, std::size_t size) {
    while (size > 0) {
        const ssize_t got = recv(descriptor, into, size, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        into += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// One request (of `length` bytes encoded) exchanged with the session's helper: the request after
// its length, then exactly the answer such a request gets (a status line when a signature is
// checked, then a line per piece).
std::optional<VerifyRequest::Answer> askSession(const Session& started, const VerifyRequest::Request& request,
                                                std::size_t length) {
    const int socket = started.run.socket;
    if (!sendAll(socket, VerifyRequest::frameLength(length)) ||
        !VerifyRequest::encode(request, [socket](std::string_view part) { return sendAll(socket, part); })) {
        return std::nullopt;
    }
    std::string answer;
    if (request.signature) {
        // "valid\n" or "invalid\n".
        char c = 0;
        while (answer.size() < 8 && receiveExactly(socket, &c, 1)) {
            answer.push_back(c);
            if (c == '\n') break;
        }
        if (answer.empty() || answer.back() != '\n') return std::nullopt;
    }
    const std::size_t statusBytes = answer.size();
    answer.resize(statusBytes + request.pieces.size() * (64 + 1));
    if (!receiveExactly(socket, answer.data() + statusBytes, answer.size() - statusBytes)) return std::nullopt;
    return VerifyRequest::decodeAnswer(answer, request.signature.has_value(), request.pieces.size());
}

// Takes the session out of use (when it is still the current one); it ends when its last
// exchange has.
void dropSession(const std::shared_ptr<Session>& dropped) {
    std::lock_guard lock(helperMutex);
    if (session == dropped) session.reset();
}

// The helper's exit status for a run without arguments given `input`, or -1 when it could not be
// started or did not exit normally.
int runWith(const std::filesystem::path& program, const std::vector<std::string_view>& input) {
    const std::optional<HelperRun> run = startHelper({program.string()}, false);
    if (!run) return -1;
    // A helper that ends early leaves the rest unsent; its status tells what happened.
    for (const std::string_view part : input) {
        if (!sendAll(run->socket, part)) break;
    }
    return finishHelper(*run);
}

// An answer holds at most a status line and eight digest lines.
constexpr std::size_t maximumAnswerBytes = 4096;

// The helper's answer to a request, or nothing when it could not be started, did not exit with
// helperAnswered or wrote anything but an answer to this request.
std::optional<VerifyRequest::Answer> askProgram(const std::filesystem::path& program,
                                                const VerifyRequest::Request& request) {
    // A request over its bounds is left to this process without starting the helper.
    std::size_t length = 0;
    const bool withinBounds = VerifyRequest::encode(request, [&length](std::string_view part) {
        length += part.size();
        return true;
    });
    if (!withinBounds) return std::nullopt;
    if (const std::shared_ptr<Session> started = sessionOf(program)) {
        std::lock_guard exchange(started->exchange);
        if (!started->broken) {
            if (auto answer = askSession(*started, request, length)) return answer;
            started->broken = true;
            dropSession(started);
        }
        // A session that could not answer is asked no more; a run of the request's own follows.
    }
    // One socket is the helper's standard input and output: it reads to the end of the request
    // (this end shut for writing), then answers.
    const std::optional<HelperRun> run =
        startHelper({program.string(), std::string(VerifyRequest::digestsArgument)}, true);
    if (!run) return std::nullopt;
    std::string answer;
    // The pieces go out as they are, without a copy of them all in one request.
    const bool sent =
        VerifyRequest::encode(request, [&](std::string_view part) { return sendAll(run->socket, part); });
    if (sent && shutdown(run->socket, SHUT_WR) == 0) {
        char buffer[1024];
        for (;;) {
            const ssize_t got = recv(run->socket, buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            answer.append(buffer, static_cast<std::size_t>(got));
            if (answer.size() > maximumAnswerBytes) break;
        }
    }
    if (finishHelper(*run) != VerifyRequest::helperAnswered) return std::nullopt;
    return VerifyRequest::decodeAnswer(answer, request.signature.has_value(), request.pieces.size());
}

std::vector<std::string> sha256Here(const std::vector<std::string_view>& pieces) {
    std::vector<std::string> digests;
    digests.reserve(pieces.size());
    for (const std::string_view piece : pieces) digests.push_back(SHA256::hex(piece));
    return digests;
}

}  // namespace

void useHelper(const std::filesystem::path& program) {
    std::shared_ptr<Session> ended;
    std::lock_guard lock(helperMutex);
    if (program != helperProgram) {
        ended.swap(session);
        sessionsClosed = false;
    }
    helperProgram = program;
}

std::filesystem::path helper() {
    std::lock_guard lock(helperMutex);
    return helperProgram;
}

void startHelperEarly() {
    const std::filesystem::path program = helper();
    if (program.empty() || sessionOf(program)) return;
    const std::optional<HelperRun> run =
        startHelper({program.string(), std::string(VerifyRequest::sessionArgument)}, true);
    if (!run) return;
    auto started = std::make_shared<Session>(*run, program);
    std::lock_guard lock(helperMutex);
    // Kept unless another helper was named, start-up ended or another thread started one meanwhile
    // (then it ends as `started` goes).
    if (program == helperProgram && !sessionsClosed && !session) session = std::move(started);
}

void endEarlyHelpers() {
    std::shared_ptr<Session> ended;
    std::lock_guard lock(helperMutex);
    ended.swap(session);
    sessionsClosed = true;
}

std::vector<std::string> sha256(const std::vector<std::string_view>& pieces) {
    if (auto answer = askHelper(VerifyRequest::Request{std::nullopt, pieces})) return std::move(answer->digests);
    return sha256Here(pieces);
}

std::optional<VerifyRequest::Answer> askHelper(const VerifyRequest::Request& request) {
    const std::filesystem::path program = helper();
    if (program.empty()) return std::nullopt;
    return askProgram(program, request);
}

int runHelper(const std::vector<std::string_view>& input) {
    const std::filesystem::path program = helper();
    if (program.empty()) return -1;
    return runWith(program, input);
}

}  // namespace gw::DigestService
