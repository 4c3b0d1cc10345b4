/*
 * Compares Ed25519 checks and SHA-256 digests made by a separate helper program with the same work
 * done in this process and by OpenSSL. Some tests go through SignatureCheck and DigestService,
 * with DigestService::useHelper naming the real helper, a shell script in its place, or an empty
 * path for this process alone. Others start the helper on a socket pair and compare its exit
 * status and output with what is expected. The choice of helper is shared by the whole process, so
 * the fixture clears it after each test.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ProcessSpawn.h"
#include "protocol/Ed25519.h"
#include "stores/DigestService.h"
#include "stores/VerifyRequest.h"
#include "threatdata/SignatureCheck.h"

namespace gw {
namespace {

namespace fs = std::filesystem;

const fs::path helperProgram = fs::path(GW_BIN_DIR) / ".." / "libexec" / "glintwatch" / "glintwatch-verify";

// Holds a key, a message and its signature, made anew for each test. The seed is fixed and Ed25519
// signing is deterministic, so the signature has the same bytes in each run, and so do the altered
// copies the tests derive from it.
class SignatureCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(helperProgram)) << helperProgram;
        key_ = Ed25519::SigningKey::fromSeed(std::string(32, '\x2A'));
        ASSERT_TRUE(key_);
        message_ = R"({"version":"20261215110317","files":{}})";
        signature_ = key_->sign(message_).value_or("");
        // A failed signing becomes an empty string above, and this length check stops the test
        // there.
        ASSERT_EQ(signature_.size(), Ed25519::signatureBytes);
        std::string pattern = (fs::temp_directory_path() / "gw-signature-check-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        DigestService::useHelper({});
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // A stand-in helper: a shell script with this body.
    fs::path script(const std::string& name, const std::string& body) {
        const fs::path path = folder_ / name;
        // The unnamed stream is closed at the end of this statement. The script is thus complete,
        // and no longer open for writing, by the time it is run; Linux refuses to execute a file
        // that is open for writing.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    // The helper's exit status for these exact input bytes.
    static int helperStatus(const std::string& input) {
        // Both ends are close-on-exec so that the helper does not inherit a stray copy of ends[0].
        // With such a copy open, closing ends[0] here would not bring the helper the end of its
        // input.
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        const SpawnedProcess child =
            ProcessSpawn::spawn({helperProgram.string()}, ProcessSpawn::environmentWith({}), false, {}, ends[1]);
        close(ends[1]);
        EXPECT_TRUE(child.started());
        // MSG_NOSIGNAL makes a write to a helper that has already gone return an error instead of
        // ending the test program with SIGPIPE.
        EXPECT_EQ(send(ends[0], input.data(), input.size(), MSG_NOSIGNAL), static_cast<ssize_t>(input.size()));
        // This form of input carries no length for the message, so closing the socket is what
        // marks the message's end. It has to come before the wait, or the helper would go on
        // reading.
        close(ends[0]);
        int status = 0;
        EXPECT_EQ(waitpid(child.pid, &status, 0), child.pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The status keeps -1 for a helper that was ended by a signal and so has no exit status.
    struct Answer {
        int status = -1;
        std::string output;
    };
    // The helper's exit status and standard output for a digest request of these exact bytes.
    static Answer digestAnswer(const std::string& input, const std::string& argument = "--digests") {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        // The same socket end is passed twice, as the helper's input and as its output, so the
        // answer comes back over ends[0].
        const SpawnedProcess child = ProcessSpawn::spawn({helperProgram.string(), argument},
                                                         ProcessSpawn::environmentWith({}), false, {}, ends[1], ends[1]);
        // With this copy left open, the reading loop below would not see the end of the stream
        // after the helper exits.
        close(ends[1]);
        EXPECT_TRUE(child.started());
        // A helper that refuses stops reading; what is left unsent does not matter.
        for (std::size_t sent = 0; sent < input.size();) {
            // A stream socket may take only part of a large request, so the rest is sent from
            // where the last call stopped.
            const ssize_t got = send(ends[0], input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
            if (got <= 0) break;
            sent += static_cast<std::size_t>(got);
        }
        // Only the sending half is closed. The helper sees the end of its input, while its answer
        // can still be received on the same socket.
        shutdown(ends[0], SHUT_WR);
        Answer answer;
        char buffer[4096];
        for (ssize_t got; (got = recv(ends[0], buffer, sizeof buffer, 0)) > 0;) {
            answer.output.append(buffer, static_cast<std::size_t>(got));
        }
        close(ends[0]);
        int status = 0;
        EXPECT_EQ(waitpid(child.pid, &status, 0), child.pid);
        answer.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return answer;
    }

    // OpenSSL's own SHA-256 of bytes, in hexadecimal.
    static std::string opensslDigest(std::string_view bytes) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
        static constexpr char digits[] = "0123456789abcdef";
        std::string text;
        for (unsigned int i = 0; i < length; ++i) {
            text += digits[digest[i] >> 4];
            text += digits[digest[i] & 15];
        }
        return text;
    }

    // A piece as the request spells it: four bytes of length, most significant first, then it.
    static std::string piece(std::string_view bytes) {
        std::string framed;
        const auto length = static_cast<std::uint32_t>(bytes.size());
        for (const int shift : {24, 16, 8, 0}) framed.push_back(static_cast<char>((length >> shift) & 0xFF));
        return framed.append(bytes);
    }

    std::optional<Ed25519::SigningKey> key_;
    std::string message_;
    std::string signature_;
    fs::path folder_;
};

// The helper and this process give the same answer for every case.
TEST_F(SignatureCheckTest, HelperAnswersAsTheProcessItselfWould) {
    std::string flipped = signature_;
    flipped[10] = static_cast<char>(flipped[10] ^ 0x01);
    const std::string other = Ed25519::SigningKey::fromSeed(std::string(32, '\x07'))->publicKey();
    // It has the full 32 bytes of a key, so its length cannot be the reason it is refused.
    const std::string smallOrder = std::string(1, '\x01') + std::string(31, '\0');  // the identity point
    // The altered inputs change one thing each, so a wrong answer points to one check. The short
    // signature and the short key are one byte under their lengths of 64 and 32.
    const struct {
        const char* name;
        std::string key, signature, message;
        bool valid;
    } cases[] = {
        {"valid", key_->publicKey(), signature_, message_, true},
        {"signature altered", key_->publicKey(), flipped, message_, false},
        {"message altered", key_->publicKey(), signature_, message_ + " ", false},
        {"empty message", key_->publicKey(), signature_, "", false},
        {"another key", other, signature_, message_, false},
        {"small-order key", smallOrder, signature_, message_, false},
        {"short signature", key_->publicKey(), signature_.substr(0, 63), message_, false},
        {"short key", key_->publicKey().substr(0, 31), signature_, message_, false},
    };
    // Each case is put three ways: through the helper, through SignatureCheck with no helper
    // named, and to Ed25519 directly. The same expected value serves all three.
    for (const auto& c : cases) {
        DigestService::useHelper(helperProgram);
        EXPECT_EQ(SignatureCheck::verify(c.key, c.signature, c.message), c.valid) << c.name << " (helper)";
        DigestService::useHelper({});
        EXPECT_EQ(SignatureCheck::verify(c.key, c.signature, c.message), c.valid) << c.name << " (in process)";
        EXPECT_EQ(Ed25519::verify(c.key, c.signature, c.message), c.valid) << c.name << " (Ed25519)";
    }
}

// The helper's own answers to its input: the exit status is the whole answer.
TEST_F(SignatureCheckTest, HelperReadsKeySignatureAndMessageFromItsInput) {
    // The input begins with 32 bytes of key and 64 of signature, 96 in all, and whatever follows
    // is the message. One byte less, 95, is therefore malformed, while one byte more at the end is
    // a different message and merely invalid.
    const std::string prefix = key_->publicKey() + signature_;
    EXPECT_EQ(helperStatus(prefix + message_), VerifyRequest::helperValid);
    EXPECT_EQ(helperStatus(prefix + message_ + "x"), VerifyRequest::helperInvalid);
    EXPECT_EQ(helperStatus(prefix.substr(0, 95)), VerifyRequest::helperMalformedInput);
    EXPECT_EQ(helperStatus(""), VerifyRequest::helperMalformedInput);
    // One byte over the limit is reported as malformed input, not as an invalid signature, so the
    // two outcomes stay apart.
    const std::string big(VerifyRequest::maximumMessageBytes + 1, 'm');
    EXPECT_EQ(helperStatus(prefix + big), VerifyRequest::helperMalformedInput);
    // A message of exactly the limit is read whole and checked.
    const std::string atLimit(VerifyRequest::maximumMessageBytes, 'm');
    const std::string signed_ = key_->sign(atLimit).value_or("");
    EXPECT_EQ(helperStatus(key_->publicKey() + signed_ + atLimit), VerifyRequest::helperValid);
}

// A helper that cannot answer leaves the check to this process, which gives the true answer; a
// helper's "invalid" is final.
TEST_F(SignatureCheckTest, AHelperThatCannotAnswerLeavesTheCheckToTheProcess) {
    std::string flipped = signature_;
    flipped[0] = static_cast<char>(flipped[0] ^ 0x80);
    // These cover a program that does not exist, one killed by a signal, and two that exit with
    // statuses that are not a verdict on the signature.
    const fs::path cases[] = {
        folder_ / "missing-helper",
        script("crashes", "kill -9 $$"),
        script("garbles", "exit 3"),
        script("ends-early", "exit 2"),
    };
    for (const fs::path& program : cases) {
        DigestService::useHelper(program);
        // Both a true and an altered signature are tried, so a fallback that merely accepted or
        // refused whatever it was given would fail one of the two.
        EXPECT_TRUE(SignatureCheck::verify(key_->publicKey(), signature_, message_)) << program;
        EXPECT_FALSE(SignatureCheck::verify(key_->publicKey(), flipped, message_)) << program;
    }
    // The script reads its whole input first, so the request is delivered and only the exit status
    // decides. The signature is in fact valid, so a false result shows that status 1 was taken as
    // the answer and not checked again.
    DigestService::useHelper(script("refuses", "cat >/dev/null; exit 1"));
    EXPECT_FALSE(SignatureCheck::verify(key_->publicKey(), signature_, message_));
}

// Digests by the helper, by this process and by OpenSSL directly agree, and match the published
// SHA-256 test vectors; with a signature, the digests come in the same run and only when it is valid.
TEST_F(SignatureCheckTest, HelperDigestsAsTheProcessItselfWould) {
    // These are 56 bytes. SHA-256 adds at least nine bytes of padding and length, which makes 65
    // and spills into a second block of 64.
    const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const std::string million(1'000'000, 'a');
    std::string binary(70'000, '\0');
    // Seven is odd, so the pattern runs through all 256 byte values before it repeats, zero bytes
    // included. Text handling anywhere on the way would change the digest.
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7 + 3);
    // A view that starts one byte into the same buffer: its data begins at an odd offset and has
    // 69,999 bytes.
    const std::string_view binaryTail = std::string_view(binary).substr(1);
    // The pieces are views, so the strings declared above must stay unchanged for as long as the
    // table is used.
    const struct {
        const char* name;
        std::vector<std::string_view> pieces;
        std::vector<std::string> published;  // empty: OpenSSL's answer alone
    } cases[] = {
        {"none", {}, {}},
        {"empty", {""}, {"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}},
        {"abc", {"abc"}, {"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}},
        {"two blocks and a million a's",
         {twoBlocks, million},
         {"248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
          "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}},
        {"eight pieces", {"a", "b", "", binary, "abc", binaryTail, million, "z"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> expected;
        for (const std::string_view piece : c.pieces) expected.push_back(opensslDigest(piece));
        // OpenSSL's answers are held against the published ones first, which confirms the expected
        // values before the helper and this process are compared with them.
        if (!c.published.empty()) {
            EXPECT_EQ(expected, c.published) << c.name;
        }
        DigestService::useHelper(helperProgram);
        EXPECT_EQ(DigestService::sha256(c.pieces), expected) << c.name << " (helper)";
        const auto signedPieces = SignatureCheck::verifyWithDigests(key_->publicKey(), signature_, message_, c.pieces);
        EXPECT_TRUE(signedPieces.valid) << c.name << " (helper)";
        EXPECT_EQ(signedPieces.digests, expected) << c.name << " (helper)";
        EXPECT_FALSE(SignatureCheck::verifyWithDigests(key_->publicKey(), signature_, message_ + " ", c.pieces).valid)
            << c.name << " (helper)";
        DigestService::useHelper({});
        EXPECT_EQ(DigestService::sha256(c.pieces), expected) << c.name << " (in process)";
        EXPECT_EQ(SignatureCheck::verifyWithDigests(key_->publicKey(), signature_, message_, c.pieces).digests, expected)
            << c.name << " (in process)";
    }
    // More than one request carries is computed here, with the same answers.
    DigestService::useHelper(helperProgram);
    // Eight pieces are the most the helper takes in one request, so nine go one over; the helper
    // itself refuses such a request in the next test.
    const std::vector<std::string_view> nine(9, "abc");
    EXPECT_EQ(DigestService::sha256(nine), std::vector<std::string>(9, opensslDigest("abc")));
}

// The helper's answers to digest requests, byte for byte: refused requests (status 2) get no answer.
TEST_F(SignatureCheckTest, HelperAnswersDigestRequestsAndRefusesMalformedOnes) {
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n";
    const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n";
    // A request starts with a kind byte. Kind 1 goes on with key, signature and framed message
    // before the pieces to digest; kind 0 has the pieces straight after it.
    const std::string checked = std::string(1, '\1') + key_->publicKey() + signature_ + piece(message_);
    std::string flipped = signature_;
    flipped[5] = static_cast<char>(flipped[5] ^ 0x10);
    const std::string smallOrder = std::string(1, '\x01') + std::string(31, '\0');
    std::string nine(1, '\0');
    for (int i = 0; i < 9; ++i) nine += piece("abc");
    std::string overLong(1, '\0');
    overLong += piece("abc");
    // Index 0 is the kind byte, so index 1 is the highest byte of the piece's length. 00 00 00 03
    // becomes 02 00 00 03, which is 33,554,435 bytes.
    overLong[1] = '\x02';  // claims 32 MiB and more
    const std::string bigMessage(VerifyRequest::maximumMessageBytes + 1, 'm');
    // An invalid signature is still an answer: the status is 0 and the digests follow the word
    // "invalid". The eight pieces are cut from nine by taking 8 * 7 bytes after the kind byte, as
    // a framed "abc" has seven. The two cut-short cases keep three of the four length bytes, and
    // six of the seven bytes in all.
    const struct {
        const char* name;
        std::string input;
        int status;
        std::string output;
    } cases[] = {
        {"one piece", std::string(1, '\0') + piece("abc"), 0, abc},
        {"no pieces", std::string(1, '\0'), 0, ""},
        {"empty piece and abc", std::string(1, '\0') + piece("") + piece("abc"), 0, empty + abc},
        {"signature and a piece", checked + piece("abc"), 0, "valid\n" + abc},
        {"signature alone", checked, 0, "valid\n"},
        {"altered signature",
         std::string(1, '\1') + key_->publicKey() + flipped + piece(message_) + piece("abc"), 0, "invalid\n" + abc},
        {"small-order key", std::string(1, '\1') + smallOrder + signature_ + piece(message_), 0, "invalid\n"},
        {"eight pieces", std::string(1, '\0') + nine.substr(1, 8 * 7), 0, [&] {
             std::string lines;
             for (int i = 0; i < 8; ++i) lines += abc;
             return lines;
         }()},
        {"nothing", "", 2, ""},
        {"unknown kind", std::string(1, '\2') + piece("abc"), 2, ""},
        {"nine pieces", nine, 2, ""},
        {"length cut short", std::string(1, '\0') + piece("abc").substr(0, 3), 2, ""},
        {"bytes cut short", std::string(1, '\0') + piece("abc").substr(0, 6), 2, ""},
        {"piece over its bound", overLong, 2, ""},
        {"short signature", std::string(1, '\1') + key_->publicKey() + signature_.substr(0, 40), 2, ""},
        {"message over its bound", std::string(1, '\1') + key_->publicKey() + signature_ + piece(bigMessage), 2, ""},
        {"request over its bound", std::string(1, '\0') + piece(std::string(VerifyRequest::maximumRequestBytes, 'x')),
         2, ""},
    };
    for (const auto& c : cases) {
        const Answer answer = digestAnswer(c.input);
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_EQ(answer.output, c.output) << c.name;
    }
    // The same bytes are answered under --digests in the first case, so only the unknown argument
    // can be the cause here.
    EXPECT_EQ(digestAnswer(std::string(1, '\0') + piece("abc"), "--sha512").status, VerifyRequest::helperMalformedInput);
}

// A helper that cannot answer a digest request leaves the work to this process, which gives the
// same answers; its "invalid" is final.
TEST_F(SignatureCheckTest, AHelperThatCannotAnswerDigestsLeavesThemToTheProcess) {
    const std::vector<std::string_view> pieces = {"abc", "", message_};
    std::vector<std::string> expected;
    for (const std::string_view piece : pieces) expected.push_back(opensslDigest(piece));
    // Output counts only as a whole. One script writes a proper first line and is then killed;
    // another writes "valid" and one line of 64 zeros, which has the form of a digest, where three
    // are due. In both cases the results must come from this process.
    const fs::path cases[] = {
        folder_ / "missing-helper",
        script("crashes", "kill -9 $$"),
        script("killed-while-answering", "cat >/dev/null; printf 'valid\\n'; kill -9 $$"),
        script("refuses", "cat >/dev/null; exit 2"),
        script("says-nothing", "cat >/dev/null; exit 0"),
        script("garbles", "cat >/dev/null; echo nonsense"),
        script("too-few-digests", "cat >/dev/null; printf 'valid\\n%064d\\n' 0"),
    };
    for (const fs::path& program : cases) {
        DigestService::useHelper(program);
        EXPECT_EQ(DigestService::sha256(pieces), expected) << program;
        const auto answer = SignatureCheck::verifyWithDigests(key_->publicKey(), signature_, message_, pieces);
        EXPECT_TRUE(answer.valid) << program;
        EXPECT_EQ(answer.digests, expected) << program;
    }
    // The signature is valid, so false can only come from the script's word. No pieces are asked
    // for, which makes that single line a complete answer.
    DigestService::useHelper(script("says-invalid", "cat >/dev/null; printf 'invalid\\n'"));
    EXPECT_FALSE(SignatureCheck::verifyWithDigests(key_->publicKey(), signature_, message_, {}).valid);
}


// A helper run started ahead of its requests answers every one, whichever check asks, until it is
// ended; after that each request gets a run of its own, and the window for early runs is closed
// until another helper is named.
TEST_F(SignatureCheckTest, AHelperStartedEarlyAnswersTheNextRequest) {
    const fs::path runs = folder_ / "runs";
    // The script adds one line to the file for each start and then replaces itself with the real
    // helper, passing its arguments on. The number of lines is thus the number of helper runs,
    // while the answers are real ones.
    const fs::path counted = script("counted", "echo run >> '" + runs.string() + "'; exec '" +
                                                   helperProgram.string() + "' \"$@\"");
    // The script writes its line some time after it is started, so the file is polled for up to
    // ten seconds until it has enough lines. The count returned is the one read, so surplus runs
    // already noted show up as a larger number. A file that does not exist yet counts as no lines.
    const auto startedRuns = [&runs](std::size_t atLeast) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::size_t lines = 0;
        do {
            std::ifstream file(runs);
            lines = 0;
            for (std::string line; std::getline(file, line);) ++lines;
            if (lines >= atLeast) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < deadline);
        return lines;
    };
    std::string flipped = signature_;
    flipped[7] = static_cast<char>(flipped[7] ^ 0x04);
    const std::vector<std::string_view> pieces = {"abc", message_};
    const std::vector<std::string> expected = {opensslDigest("abc"), opensslDigest(message_)};
    DigestService::useHelper(counted);

    DigestService::startHelperEarly();
    // The second call must not add a run; the count of one further down would show it.
    DigestService::startHelperEarly();  // one is running already
    const auto checked = SignatureCheck::verifyWithDigests(key_->publicKey(), signature_, message_, pieces);
    EXPECT_TRUE(checked.valid);
    EXPECT_EQ(checked.digests, expected);
    // A refused signature must not use up the early run, as the requests after it are still
    // expected to be answered by the same one.
    EXPECT_FALSE(SignatureCheck::verifyWithDigests(key_->publicKey(), flipped, message_, pieces).valid);
    EXPECT_EQ(DigestService::sha256(pieces), expected);
    EXPECT_EQ(DigestService::sha256({}), std::vector<std::string>{});
    EXPECT_EQ(SignatureCheck::verifyWithDigests(key_->publicKey(), signature_, message_, {"abc"}).digests,
              std::vector<std::string>{opensslDigest("abc")});
    {
        // Requests from several threads at once are answered one at a time, each its own answer.
        std::vector<std::thread> threads;
        std::vector<std::vector<std::string>> answers(4);
        for (std::size_t i = 0; i < answers.size(); ++i) {
            // The index is captured by value because the loop goes on changing it. Each thread
            // writes only to its own element, and the vector has its full size already, so no
            // element moves.
            threads.emplace_back([&, i] { answers[i] = DigestService::sha256({pieces[i % 2]}); });
        }
        // The answers may be read only once the threads that write them have finished.
        for (std::thread& thread : threads) thread.join();
        for (std::size_t i = 0; i < answers.size(); ++i) {
            EXPECT_EQ(answers[i], std::vector<std::string>{expected[i % 2]}) << i;
        }
    }
    EXPECT_EQ(startedRuns(1), 1u) << "the early run answered every request";

    DigestService::endEarlyHelpers();
    EXPECT_EQ(DigestService::sha256(pieces), expected);
    EXPECT_EQ(startedRuns(2), 2u) << "once it is ended, a run of its own";
    DigestService::startHelperEarly();
    EXPECT_EQ(DigestService::sha256(pieces), expected);
    // Two runs were counted before. The call to start one early adds the third, and the digest
    // request, which that run does not answer, adds the fourth.
    EXPECT_EQ(startedRuns(4), 4u) << "after the end, an early run is ended at once";

    // Naming the helper again opens the window again.
    DigestService::useHelper(helperProgram);
    // Going to the real helper and back counts as naming another helper. It adds no line to the
    // file, because only the script writes there.
    DigestService::useHelper(counted);
    DigestService::startHelperEarly();
    EXPECT_EQ(DigestService::sha256(pieces), expected);
    EXPECT_EQ(DigestService::sha256(pieces), expected);
    // One further run has served both requests, which shows that early runs work again after the
    // switch.
    EXPECT_EQ(startedRuns(5), 5u);
}

// The helper's session: requests preceded by their lengths, each answered in turn; the end of
// input between two requests ends it with status 0, a malformed or cut-short one with status 2.
TEST_F(SignatureCheckTest, HelperAnswersRequestsOneAfterAnotherInASession) {
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n";
    // The outer length covers a whole request, kind byte included; the lengths of the pieces
    // inside it remain as they are.
    const auto framed = [](const std::string& request) { return VerifyRequest::frameLength(request.size()) + request; };
    const std::string one = std::string(1, '\0') + piece("abc");
    const std::string checked = std::string(1, '\1') + key_->publicKey() + signature_ + piece(message_) + piece("abc");
    // Raises the first byte of the encoded greatest length by one, which puts it over the bound.
    // Only the length is sent, with no request behind it.
    const std::string tooLong = [] {
        std::string bytes = VerifyRequest::frameLength(VerifyRequest::maximumRequestBytes);
        bytes[0] = static_cast<char>(bytes[0] + 1);
        return bytes;
    }();
    // Answers already given stay given: when the second request is malformed or cut short, the
    // first one's digest is still in the output beside status 2. A request of kind 0 without
    // pieces has an empty answer, so the third of three adds nothing to the output.
    const struct {
        const char* name;
        std::string input;
        int status;
        std::string output;
    } cases[] = {
        {"nothing", "", 0, ""},
        {"one request", framed(one), 0, abc},
        {"three requests", framed(one) + framed(checked) + framed(std::string(1, '\0')), 0, abc + "valid\n" + abc},
        {"a malformed second", framed(one) + framed(std::string(1, '\2')), 2, abc},
        {"a second cut short", framed(one) + framed(checked).substr(0, 40), 2, abc},
        {"a length cut short", framed(one) + std::string(2, '\0'), 2, abc},
        {"a length over the bound", tooLong, 2, ""},
    };
    for (const auto& c : cases) {
        const Answer answer = digestAnswer(c.input, std::string(VerifyRequest::sessionArgument));
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_EQ(answer.output, c.output) << c.name;
    }
}

// An early run that dies before or while its request is sent, or ends without answering, is asked
// no more and leaves the check to a run of its own and then to this process, which gives the true
// answer; an altered signature is still refused.
TEST_F(SignatureCheckTest, AHelperStartedEarlyThatCannotAnswerLeavesTheCheckToTheProcess) {
    // 2 << 20 is 2,097,152 bytes.
    const std::string twoMegabytes(2 << 20, 'x');  // more than a socket holds: the send is cut off
    const std::vector<std::string_view> pieces = {"abc", twoMegabytes};
    const std::vector<std::string> expected = {opensslDigest("abc"), opensslDigest(twoMegabytes)};
    std::string flipped = signature_;
    flipped[3] = static_cast<char>(flipped[3] ^ 0x01);
    // The scripts fail at different points: two before reading anything, one killed after 1000
    // bytes, and one that exits with status 0 after 300 bytes. The last shows that a clean exit
    // without an answer is not taken for one.
    const fs::path cases[] = {
        script("exits-at-once", "exit 0"),
        script("killed-while-loading", "kill -9 $$"),
        script("dies-mid-request", "head -c 1000 >/dev/null; kill -9 $$"),
        script("ends-without-answering", "head -c 300 >/dev/null; exit 0"),
    };
    for (const fs::path& program : cases) {
        DigestService::useHelper(program);
        DigestService::startHelperEarly();
        // Gives the script time to end before the request is sent. The later early starts in this
        // loop have no such pause, so their requests may also meet a script that is still running.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto answer = SignatureCheck::verifyWithDigests(key_->publicKey(), signature_, message_, pieces);
        EXPECT_TRUE(answer.valid) << program;
        EXPECT_EQ(answer.digests, expected) << program;
        // The early run before this one could not answer and is not asked again, so each further
        // request needs a new one to put the same situation to the test.
        DigestService::startHelperEarly();
        // The altered signature must be refused by the fallback itself, since none of these
        // scripts gives an answer.
        EXPECT_FALSE(SignatureCheck::verifyWithDigests(key_->publicKey(), flipped, message_, pieces).valid) << program;
        DigestService::startHelperEarly();
        EXPECT_EQ(DigestService::sha256(pieces), expected) << program;
    }
}

}  // namespace
}  // namespace gw
