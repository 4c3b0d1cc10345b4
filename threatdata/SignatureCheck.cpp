#include "threatdata/SignatureCheck.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "platform/ProcessSpawn.h"
#include "protocol/Ed25519.h"

namespace gw::SignatureCheck {

namespace {

std::mutex helperMutex;
std::filesystem::path helperProgram;

std::filesystem::path helper() {
    std::lock_guard lock(helperMutex);
    return helperProgram;
}

bool sendAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// The helper's exit status, or -1 when it could not be started or did not exit normally.
int askHelper(const std::filesystem::path& program, std::string_view publicKey, std::string_view signature,
              std::string_view message) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
    const SpawnedProcess child =
        ProcessSpawn::spawn({program.string()}, ProcessSpawn::environmentWith({}), false, {}, ends[1]);
    close(ends[1]);
    if (!child.started()) {
        close(ends[0]);
        return -1;
    }
    // A helper that ends early leaves the rest unsent; its status tells what happened.
    const bool sent = sendAll(ends[0], publicKey) && sendAll(ends[0], signature) && sendAll(ends[0], message);
    static_cast<void>(sent);
    close(ends[0]);
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

void useHelper(const std::filesystem::path& program) {
    std::lock_guard lock(helperMutex);
    helperProgram = program;
}

bool verify(std::string_view publicKey, std::string_view signature, std::string_view message) {
    if (publicKey.size() != Ed25519::publicKeyBytes || signature.size() != Ed25519::signatureBytes ||
        !Ed25519::isAcceptablePublicKey(publicKey)) {
        return false;
    }
    const std::filesystem::path program = helper();
    if (!program.empty() && message.size() <= helperMaximumMessageBytes) {
        const int status = askHelper(program, publicKey, signature, message);
        if (status == helperValid) return true;
        if (status == helperInvalid) return false;
    }
    return Ed25519::verify(publicKey, signature, message);
}

}  // namespace gw::SignatureCheck
