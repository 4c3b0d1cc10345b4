#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ProcessSpawn.h"
#include "protocol/Ed25519.h"
#include "threatdata/SignatureCheck.h"

namespace gw {
namespace {

namespace fs = std::filesystem;

const fs::path helperProgram = fs::path(GW_BIN_DIR) / ".." / "libexec" / "glintwatch" / "glintwatch-verify";

class SignatureCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(helperProgram)) << helperProgram;
        key_ = Ed25519::SigningKey::fromSeed(std::string(32, '\x2A'));
        ASSERT_TRUE(key_);
        message_ = R"({"version":"20261215110317","files":{}})";
        signature_ = key_->sign(message_).value_or("");
        ASSERT_EQ(signature_.size(), Ed25519::signatureBytes);
        std::string pattern = (fs::temp_directory_path() / "gw-signature-check-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        SignatureCheck::useHelper({});
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // A stand-in helper: a shell script with this body.
    fs::path script(const std::string& name, const std::string& body) {
        const fs::path path = folder_ / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    // The helper's exit status for these exact input bytes.
    static int helperStatus(const std::string& input) {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        const SpawnedProcess child =
            ProcessSpawn::spawn({helperProgram.string()}, ProcessSpawn::environmentWith({}), false, {}, ends[1]);
        close(ends[1]);
        EXPECT_TRUE(child.started());
        EXPECT_EQ(send(ends[0], input.data(), input.size(), MSG_NOSIGNAL), static_cast<ssize_t>(input.size()));
        close(ends[0]);
        int status = 0;
        EXPECT_EQ(waitpid(child.pid, &status, 0), child.pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
    const std::string smallOrder = std::string(1, '\x01') + std::string(31, '\0');  // the identity point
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
    for (const auto& c : cases) {
        SignatureCheck::useHelper(helperProgram);
        EXPECT_EQ(SignatureCheck::verify(c.key, c.signature, c.message), c.valid) << c.name << " (helper)";
        SignatureCheck::useHelper({});
        EXPECT_EQ(SignatureCheck::verify(c.key, c.signature, c.message), c.valid) << c.name << " (in process)";
        EXPECT_EQ(Ed25519::verify(c.key, c.signature, c.message), c.valid) << c.name << " (Ed25519)";
    }
}

// The helper's own answers to its input: the exit status is the whole answer.
TEST_F(SignatureCheckTest, HelperReadsKeySignatureAndMessageFromItsInput) {
    const std::string prefix = key_->publicKey() + signature_;
    EXPECT_EQ(helperStatus(prefix + message_), SignatureCheck::helperValid);
    EXPECT_EQ(helperStatus(prefix + message_ + "x"), SignatureCheck::helperInvalid);
    EXPECT_EQ(helperStatus(prefix.substr(0, 95)), SignatureCheck::helperMalformedInput);
    EXPECT_EQ(helperStatus(""), SignatureCheck::helperMalformedInput);
    const std::string big(SignatureCheck::helperMaximumMessageBytes + 1, 'm');
    EXPECT_EQ(helperStatus(prefix + big), SignatureCheck::helperMalformedInput);
    // A message of exactly the limit is read whole and checked.
    const std::string atLimit(SignatureCheck::helperMaximumMessageBytes, 'm');
    const std::string signed_ = key_->sign(atLimit).value_or("");
    EXPECT_EQ(helperStatus(key_->publicKey() + signed_ + atLimit), SignatureCheck::helperValid);
}

// A helper that cannot answer leaves the check to this process, which gives the true answer; a
// helper's "invalid" is final.
TEST_F(SignatureCheckTest, AHelperThatCannotAnswerLeavesTheCheckToTheProcess) {
    std::string flipped = signature_;
    flipped[0] = static_cast<char>(flipped[0] ^ 0x80);
    const fs::path cases[] = {
        folder_ / "missing-helper",
        script("crashes", "kill -9 $$"),
        script("garbles", "exit 3"),
        script("ends-early", "exit 2"),
    };
    for (const fs::path& program : cases) {
        SignatureCheck::useHelper(program);
        EXPECT_TRUE(SignatureCheck::verify(key_->publicKey(), signature_, message_)) << program;
        EXPECT_FALSE(SignatureCheck::verify(key_->publicKey(), flipped, message_)) << program;
    }
    SignatureCheck::useHelper(script("refuses", "cat >/dev/null; exit 1"));
    EXPECT_FALSE(SignatureCheck::verify(key_->publicKey(), signature_, message_));
}

}  // namespace
}  // namespace gw
