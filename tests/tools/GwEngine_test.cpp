// gw-engine check from the command line, with the real threat lists.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
    int status = -1;
    std::string out;
};

// Runs gw-engine with the arguments (no shell), feeding input to its standard input.
Outcome gwEngine(const std::vector<std::string>& args, const std::string& input = {}) {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        std::vector<char*> argv;
        std::string program = GW_BIN_DIR "/gw-engine";
        argv.push_back(program.data());
        std::vector<std::string> copies = args;
        for (auto& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (!input.empty()) [[maybe_unused]] auto written = write(in[1], input.data(), input.size());
    close(in[1]);
    Outcome run;
    char buffer[4096];
    ssize_t got;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, static_cast<std::size_t>(got));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

const std::string lists = GW_DATA_DIR "/threat-lists";

// The first bad-domain line of the real list.
std::string firstBadDomain() {
    std::ifstream in(lists + "/bad-domains.txt");
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') return line;
    return {};
}

TEST(GwEngineCheck, VerdictsWithTheRealLists) {
    const std::string bad = firstBadDomain();
    ASSERT_FALSE(bad.empty());
    const Outcome run = gwEngine({"check", "--lists", lists, "https://paypal.com.secure-login.example/",
                              "https://" + bad + "/login", "https://user@www.wikipedia.org/",
                              "https://www.google.com/url?q=https://evil.example/",
                              "https://en.wikipedia.org/wiki/Punycode", "http://3405803781/", "http://203.0.113.5/",
                              "http://0xcb.0.0x71.5/", "mailto:someone@example.org"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "hold\tlookalikeBrand\thttps://paypal.com.secure-login.example/\n"
              "hold\tknownBad\thttps://" + bad + "/login\n"
              "hold\tuserInfoTrick\thttps://user@www.wikipedia.org/\n"
              "hold\tembeddedDestination\thttps://www.google.com/url?q=https://evil.example/\n"
              "open\t\thttps://en.wikipedia.org/wiki/Punycode\n"
              "hold\tipHost\thttp://3405803781/\n"
              "hold\tipHost\thttp://203.0.113.5/\n"
              "hold\tipHost\thttp://0xcb.0.0x71.5/\n"
              "refused\t\tmailto:someone@example.org\n");
}

TEST(GwEngineCheck, ListedAddressIsFoundHoweverItIsWritten) {
    // 104.168.169.107 is on the real list in dotted-quad form.
    const Outcome run = gwEngine({"check", "--lists", lists, "--explain", "http://104.168.169.107/", "http://1755883883/",
                              "http://0x68.0xa8.0xa9.0x6b/"});
    EXPECT_EQ(run.status, 0);
    const std::string known = "\tThis address is on the list of places known for hosting attacks.\t104.168.169.107\n";
    const std::string raw = "\tThis link goes to a raw network address, not a named site.\t";
    EXPECT_EQ(run.out, "hold\tknownBad,ipHost\thttp://104.168.169.107/\n" + known + raw + "104.168.169.107\n" +
                           "hold\tknownBad,ipHost\thttp://1755883883/\n" + known + raw + "1755883883\n" +
                           "hold\tknownBad,ipHost\thttp://0x68.0xa8.0xa9.0x6b/\n" + known + raw + "0x68.0xa8.0xa9.0x6b\n");
}

TEST(GwEngineCheck, StandardInputShortenersAndTrust) {
    const auto folder = std::filesystem::temp_directory_path() / ("gw-engine-check-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto trusted = folder / "trusted.txt";
    std::ofstream(trusted) << "# trusted\nsecure-login.example\n\n";

    const std::string input = "https://bit.ly/abc\nhttps://paypal.com.secure-login.example/\n not a link\n";
    const Outcome plain = gwEngine({"check", "--lists", lists, "-"}, input);
    EXPECT_EQ(plain.out,
              "open\t\thttps://bit.ly/abc\n"
              "hold\tlookalikeBrand\thttps://paypal.com.secure-login.example/\n"
              "refused\t\t not a link\n");
    const Outcome held = gwEngine({"check", "--lists", lists, "--hold-shorteners", "--trusted", trusted.string(), "-"}, input);
    EXPECT_EQ(held.out,
              "hold\tshortener\thttps://bit.ly/abc\n"
              "open\t\thttps://paypal.com.secure-login.example/\n"
              "refused\t\t not a link\n");

    // Without --lists the empty lists apply: only the list-free checks find anything.
    const Outcome empty = gwEngine({"check", "https://paypal.com.secure-login.example/", "https://u@[::1]/"});
    EXPECT_EQ(empty.out,
              "open\t\thttps://paypal.com.secure-login.example/\n"
              "hold\tuserInfoTrick,ipHost\thttps://u@[::1]/\n");

    EXPECT_EQ(gwEngine({"check", "--lists", folder.string(), "https://a.example/"}).status, 2);  // no list files
    EXPECT_EQ(gwEngine({"check", "--bogus", "https://a.example/"}).status, 2);
    EXPECT_EQ(gwEngine({"check"}).status, 2);
    std::filesystem::remove_all(folder);
}

}  // namespace
