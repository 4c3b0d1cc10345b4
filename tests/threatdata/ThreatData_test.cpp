/*
 * Checks signed threat data bundles on disk from end to end, together with the Base64 and Ed25519
 * code they rest on. The fixture builds manifest text from a fixed set of small lists, signs it
 * with a key made from a constant seed and lays the files out in a temporary directory. Tests then
 * pass that directory, or the bare manifest and signature, to ThreatData and look at what is
 * accepted. Most refusal cases start from a valid bundle or manifest and change one thing, so the
 * result can be tied to that change. The last tests check key screening directly and then verify
 * the seed bundle with the compiled-in key.
 */
#include "threatdata/ThreatData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <iterator>

#include "ThreatDataPublicKey.h"
#include "protocol/Base64.h"
#include "protocol/Ed25519.h"

namespace gw {
namespace {

namespace fs = std::filesystem;

// Returns the whole file as raw bytes; binary mode keeps line ends as they are, which matters
// because the results are compared with signed text. A file that can't be opened reads as an empty
// string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the whole content of the file or creates it. Truncation lets a test overwrite a file of
// a finished bundle with shorter bytes and leave no old tail behind.
void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Gives the digest in the form the manifest needs: two lower-case digits for each byte, high half
// first, so the byte 0xAF becomes "af" and 32 bytes become 64 characters. Upper-case digests are
// refused by the manifest check, so the digit table must stay lower-case.
std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 0x0F]);
    }
    return text;
}

// The one source of list contents for the fixture: handMade writes these bytes and manifestText
// hashes and measures the same ones, so the two agree by construction. Changing "sho.rt\n" also
// means changing the size 7 written into the entries of ManifestShapeIsStrict.
const ThreatData::DataFiles& listFiles() {
    static const ThreatData::DataFiles files = {{"bad-domains.txt", "# bad\nshop.test\n"},
                                                {"shorteners.txt", "sho.rt\n"},
                                                {"brands.txt", "acme=acme.test\n"},
                                                {"public_suffix_list.dat", "test\n"}};
    return files;
}

// Builds a manifest by joining raw JSON text. The version and date arguments carry their own
// quotes, so a test can pass a number such as 5 in place of a string. extraTop must bring its own
// trailing comma and line end, and shortenerEntry, when not empty, stands in for the whole value
// of shorteners.txt.
std::string manifestText(const std::string& version = "\"20261214084834\"", const std::string& date = "\"2026-12-14T08:48:34Z\"",
                         const std::string& extraTop = "", const std::string& shortenerEntry = "") {
    std::string text = "{\n  \"version\": " + version + ",\n  \"date\": " + date + ",\n  \"key_id\": \"threat-1\",\n" + extraTop +
                       "  \"files\": {\n";
    bool first = true;
    for (const auto& [name, bytes] : listFiles()) {
        // The comma goes before each entry but the first, because JSON allows none after the last.
        if (!first) text += ",\n";
        first = false;
        // The replacement goes in unchecked, so it can be malformed, or can close its own entry
        // and add another file after it, as the "fifth file" case does.
        if (name == "shorteners.txt" && !shortenerEntry.empty()) {
            text += "    \"" + name + "\": " + shortenerEntry;
        } else {
            text += "    \"" + name + "\": {\"sha256\": \"" + sha256Hex(bytes) + "\", \"size\": " + std::to_string(bytes.size()) + "}";
        }
    }
    return text + "\n  }\n}\n";
}

// Gives each test its own directory and signing key. Anything made under root disappears in
// TearDown, so tests can use simple fixed names.
class ThreatDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/gw-threatdata-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        // A constant 32-byte seed gives the same key, and so the same signatures, on each run.
        key = Ed25519::SigningKey::fromSeed(std::string(32, '\x2a'));
        ASSERT_TRUE(key);
        publicKey = Base64::encode(key->publicKey());
    }
    void TearDown() override { fs::remove_all(root); }

    // Returns the raw signature of 64 bytes, the form verifyManifest takes. The signature file
    // holds its Base64 text instead, which handMade adds.
    std::string sign(std::string_view manifest) const { return *key->sign(manifest); }

    // A bundle directory laid out by hand, so that any file can be given any content.
    fs::path handMade(const std::string& name, const std::string& manifest) {
        const fs::path dir = root / name;
        fs::create_directory(dir);
        // The lists are written unchanged whatever the manifest says, so a bundle verifies only if
        // the given manifest still describes these bytes.
        for (const auto& [file, bytes] : listFiles()) writeFile(dir / file, bytes);
        writeFile(dir / "manifest.json", manifest);
        writeFile(dir / "manifest.json.sig", Base64::encode(sign(manifest)) + "\n");
        return dir;
    }

    // A bundle written by ThreatData::write.
    fs::path written(const std::string& name) {
        // The source gets a directory of its own because write fails on a destination that already
        // exists. The result is a directory made wholly by ThreatData::write, which callers may
        // then damage.
        const fs::path source = handMade(name + ".source", manifestText());
        const auto bundle = ThreatData::verifiedInstalledBundle(source, publicKey);
        EXPECT_TRUE(bundle);
        const fs::path dir = root / name;
        EXPECT_FALSE(ThreatData::write(*bundle, dir));
        return dir;
    }

    // Temporary directory of the current test; BoundedReadAndExactEntries also lists it directly,
    // so nothing else may be put in it by SetUp.
    fs::path root;
    std::optional<Ed25519::SigningKey> key;
    // The public key as Base64 text, which is how the verifying functions take it.
    std::string publicKey;
};

// Follows a bundle through verify, write and verify again, and expects the same manifest and the
// same signed bytes at the end. Along the way it pins the permissions of the output and the errors
// for a destination that can't be created.
TEST_F(ThreatDataTest, WrittenBundleReadsBackEqual) {
    const fs::path source = handMade("source", manifestText());
    const auto bundle = ThreatData::verifiedInstalledBundle(source, publicKey);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->manifest().version, 20261214084834u);
    EXPECT_EQ(bundle->manifest().dateString, "2026-12-14T08:48:34Z");
    EXPECT_EQ(bundle->lists().version(), "20261214084834");
    EXPECT_TRUE(bundle->lists().badDomains().contains("shop.test"));

    const fs::path out = root / "out";
    // write returns an optional error, so an empty result means success.
    ASSERT_FALSE(ThreatData::write(*bundle, out));
    const auto again = ThreatData::verifiedInstalledBundle(out, publicKey);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->manifest(), bundle->manifest());
    // A signature of 64 bytes makes 88 Base64 characters, and the final line break brings the file
    // to 89.
    EXPECT_EQ(fs::file_size(out / "manifest.json.sig"), 89u);
    EXPECT_EQ(readFile(out / "manifest.json"), bundle->manifestData());
    struct stat info {};
    ASSERT_EQ(::stat(out.c_str(), &info), 0);
    // Only the owner may enter the directory or read the files. The mask drops the file type bits
    // that stat keeps in the same field.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    for (const auto& name : ThreatData::installedFileNames()) {
        ASSERT_EQ(::stat((out / name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }

    // An existing destination fails at once and nothing is written into it.
    const fs::path existing = root / "existing";
    fs::create_directory(existing);
    const auto error = ThreatData::write(*bundle, existing);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, Error::posix(EEXIST));
    EXPECT_TRUE(fs::is_empty(existing));
    // The parent directory is missing here, and the error shows that write creates only the last
    // directory of the path.
    EXPECT_EQ(ThreatData::write(*bundle, root / "missing" / "out"), Error::posix(ENOENT));
}

// A signer other than gw-threatdata may escape characters; the bundle still verifies and reads
// the names and values as JSON defines them.
TEST_F(ThreatDataTest, ManifestWithStandardEscapesVerifies) {
    std::string manifest = manifestText();
    manifest.replace(manifest.find("threat-1"), 8, "threat\\u002d1");
    manifest.replace(manifest.find("bad-domains.txt"), 15, "bad\\u002ddomains.txt");
    manifest.replace(manifest.find("\"date\""), 6, "\"\\u0064ate\"");
    const auto bundle = ThreatData::verifiedInstalledBundle(handMade("escaped", manifest), publicKey);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->manifest().keyID, "threat-1");
    EXPECT_EQ(bundle->manifest().dateString, "2026-12-14T08:48:34Z");
    EXPECT_EQ(bundle->manifestData(), manifest);  // the signed bytes as they stand
    EXPECT_TRUE(bundle->lists().badDomains().contains("shop.test"));
}

// Applies four kinds of damage to each installed file in turn, with a fresh bundle each time so
// that changes don't add up. The directory keeps the same entries, so the refusal has to come from
// the content.
TEST_F(ThreatDataTest, EveryChangedFileIsRefused) {
    for (const auto& name : ThreatData::installedFileNames()) {
        struct Change {
            const char* what;
            std::function<std::string(std::string)> apply;
        };
        // Flip and truncate work from the middle: a file of 15 bytes has its byte at index 7
        // altered, or is cut to its first 7 bytes. Flipping needs a file that isn't empty.
        const Change changes[] = {
            {"flip", [](std::string s) { s[s.size() / 2] ^= 0x01; return s; }},
            {"truncate", [](std::string s) { return s.substr(0, s.size() / 2); }},
            {"extend", [](std::string s) { return s + "x"; }},
            {"empty", [](std::string) { return std::string(); }},
        };
        for (const auto& change : changes) {
            const fs::path dir = written(std::string("changed-") + change.what + "-" + name);
            writeFile(dir / name, change.apply(readFile(dir / name)));
            EXPECT_FALSE(ThreatData::verifiedInstalledBundle(dir, publicKey)) << change.what << " " << name;
        }
    }
}

// Covers what may stand in a bundle directory: extra entries of different kinds, a missing file,
// and the right name on the wrong kind of entry.
TEST_F(ThreatDataTest, OnlyTheSixRegularFilesAreAccepted) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> apply;
    };
    const Case cases[] = {
        {"hidden file", [](const fs::path& d) { writeFile(d / ".hidden", "x"); }},
        {"extra file", [](const fs::path& d) { writeFile(d / "README", "x"); }},
        {"subfolder", [](const fs::path& d) { fs::create_directory(d / "more"); }},
        {"symbolic link", [](const fs::path& d) { fs::create_symlink("brands.txt", d / "link"); }},
        {"FIFO", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0); }},
        {"five files", [](const fs::path& d) { fs::remove(d / "brands.txt"); }},
        {"data file as link to a copy", [](const fs::path& d) {
             // The real file moves beside the bundle, for example to entries-6.brands, so the
             // directory still has its six names and the link leads to correct bytes. Only the
             // kind of entry is left as a reason to refuse.
             fs::rename(d / "brands.txt", d.parent_path() / (d.filename().string() + ".brands"));
             fs::create_symlink(d.parent_path() / (d.filename().string() + ".brands"), d / "brands.txt");
         }},
        {"data file as FIFO", [](const fs::path& d) {
             // The name and the number of entries stay right here too. Opening a FIFO for reading
             // can block until a writer appears, so this case would hang if the reader waited.
             fs::remove(d / "shorteners.txt");
             ASSERT_EQ(::mkfifo((d / "shorteners.txt").c_str(), 0600), 0);
         }},
        {"folder with a data file's name", [](const fs::path& d) {
             fs::remove(d / "brands.txt");
             fs::create_directory(d / "brands.txt");
         }},
    };
    for (const auto& c : cases) {
        // Subtracting the array's address from that of the element gives its index, which makes
        // the directory names unique. This works only while the loop variable is a reference.
        const fs::path dir = written(std::string("entries-") + std::to_string(&c - cases));
        c.apply(dir);
        EXPECT_FALSE(ThreatData::verifiedInstalledBundle(dir, publicKey)) << c.what;
    }
    const fs::path valid = written("valid");
    const fs::path link = root / "link-to-bundle";
    fs::create_directory_symlink(valid, link);
    // The same bundle verifies by its real path and is refused through the link, so the link
    // itself makes the difference.
    EXPECT_TRUE(ThreatData::verifiedInstalledBundle(valid, publicKey));
    EXPECT_FALSE(ThreatData::verifiedInstalledBundle(link, publicKey));
    EXPECT_FALSE(ThreatData::isPlainDirectory(link));
    EXPECT_TRUE(ThreatData::isPlainDirectory(valid));
    EXPECT_FALSE(ThreatData::verifiedInstalledBundle(root / "absent", publicKey));
}

// Runs the manifest check alone, without files on disk. That is why a size of 2097152 is accepted
// for a list of 7 bytes: the manifest is tested for form and bounds, not against the data.
TEST_F(ThreatDataTest, ManifestShapeIsStrict) {
    const std::string hashOf = sha256Hex(listFiles().at("shorteners.txt"));
    const std::string entry = "{\"sha256\": \"" + hashOf + "\", \"size\": 7}";
    // Varies only the entry for shorteners.txt, with a valid version and date, so a refusal points
    // at that entry.
    const auto shortener = [&](const std::string& e) { return manifestText("\"1\"", "\"2026-12-14T08:48:34Z\"", "", e); };
    struct Case {
        const char* what;
        std::string manifest;
        bool accepted;
    };
    std::string big = manifestText();
    // Two characters before the end is the place just ahead of the final brace and line break,
    // where JSON ignores spaces. The padding fills the text to exactly 65,537 bytes, one more than
    // the largest accepted size, so length is the only difference from the text built next.
    big.insert(big.size() - 2, std::string(65'537 - big.size(), ' '));
    std::string largest = manifestText();
    largest.insert(largest.size() - 2, std::string(65'536 - largest.size(), ' '));
    const Case cases[] = {
        {"valid", manifestText(), true},
        {"largest version", manifestText("\"18446744073709551615\""), true},
        {"version 2^64", manifestText("\"18446744073709551616\""), false},
        {"version as number", manifestText("5"), false},
        {"version 0", manifestText("\"0\""), false},
        {"version 007", manifestText("\"007\""), false},
        {"version +5", manifestText("\"+5\""), false},
        {"version with space", manifestText("\" 5\""), false},
        {"30 February", manifestText("\"1\"", "\"2026-02-30T00:00:00Z\""), false},
        {"29 February of a leap year", manifestText("\"1\"", "\"2028-02-29T23:59:59Z\""), true},
        {"hour 24", manifestText("\"1\"", "\"2026-12-14T24:00:00Z\""), false},
        {"leap second", manifestText("\"1\"", "\"2026-12-31T23:59:60Z\""), false},
        {"fractional seconds", manifestText("\"1\"", "\"2026-12-14T08:48:34.5Z\""), false},
        {"offset instead of Z", manifestText("\"1\"", "\"2026-12-14T08:48:34+00:00\""), false},
        {"lower-case z", manifestText("\"1\"", "\"2026-12-14T08:48:34z\""), false},
        {"date as number", manifestText("\"1\"", "20261214"), false},
        {"extra top-level key", manifestText("\"1\"", "\"2026-12-14T08:48:34Z\"", "  \"note\": \"x\",\n"), false},
        {"repeated top-level key", manifestText("\"1\"", "\"2026-12-14T08:48:34Z\"", "  \"version\": \"1\",\n"), false},
        // Standard JSON escapes, as another signing tool may write them, read as JSON defines them.
        {"unicode-escaped key", [] { std::string m = manifestText(); m.replace(m.find("version"), 7, "\\u0076ersion"); return m; }(), true},
        {"escape in a value", manifestText("\"1\\u0030\""), true},
        {"escaped key identifier", [] { std::string m = manifestText(); m.replace(m.find("threat-1"), 8, "threat\\u002d1"); return m; }(), true},
        {"escaped file name", [] { std::string m = manifestText(); m.replace(m.find("shorteners.txt"), 14, "shorteners\\u002etxt"); return m; }(), true},
        {"escaped solidus that is not allowed in a date", manifestText("\"1\"", "\"2026\\/12\\/14T08:48:34Z\""), false},
        {"key repeated once unescaped", manifestText("\"1\"", "\"2026-12-14T08:48:34Z\"", "  \"\\u0076ersion\": \"1\",\n"), false},
        {"file repeated once unescaped", shortener("{\"sha256\": \"" + hashOf + "\", \"size\": 7, \"si\\u007ae\": 7}"), false},
        {"lone surrogate escape", manifestText("\"1\"", "\"2026-12-14T08:48:34Z\"", "  \"\\ud800\": 1,\n"), false},
        {"escaped key identifier that differs", [] { std::string m = manifestText(); m.replace(m.find("threat-1"), 8, "threat\\u002d2"); return m; }(), false},
        {"key identifier Threat-1", [] { std::string m = manifestText(); m.replace(m.find("threat-1"), 8, "Threat-1"); return m; }(), false},
        {"third key in an entry", shortener("{\"sha256\": \"" + hashOf + "\", \"size\": 7, \"x\": 1}"), false},
        {"repeated key in an entry", shortener("{\"sha256\": \"" + hashOf + "\", \"size\": 7, \"size\": 7}"), false},
        {"size as float", shortener("{\"sha256\": \"" + hashOf + "\", \"size\": 7.0}"), false},
        {"size with exponent", shortener("{\"sha256\": \"" + hashOf + "\", \"size\": 7e0}"), false},
        {"size negative zero", shortener("{\"sha256\": \"" + hashOf + "\", \"size\": -0}"), false},
        {"size negative zero float", shortener("{\"sha256\": \"" + hashOf + "\", \"size\": -0.0}"), false},
        {"size as text", shortener("{\"sha256\": \"" + hashOf + "\", \"size\": \"7\"}"), false},
        {"size 0", shortener("{\"sha256\": \"" + hashOf + "\", \"size\": 0}"), false},
        {"size above bound", shortener("{\"sha256\": \"" + hashOf + "\", \"size\": 2097153}"), false},
        {"size at bound", shortener("{\"sha256\": \"" + hashOf + "\", \"size\": 2097152}"), true},
        {"size beyond 64 bits", shortener("{\"sha256\": \"" + hashOf + "\", \"size\": 99999999999999999999}"), false},
        {"upper-case digest", shortener("{\"sha256\": \"" + std::string(64, 'A') + "\", \"size\": 7}"), false},
        {"short digest", shortener("{\"sha256\": \"" + std::string(63, 'a') + "\", \"size\": 7}"), false},
        {"entry not an object", shortener("[1, 2]"), false},
        {"fifth file", manifestText("\"1\"", "\"2026-12-14T08:48:34Z\"", "", entry + ",\n    \"more.txt\": " + entry), false},
        {"trailing comma", [] { std::string m = manifestText(); m.insert(m.rfind('}'), ","); return m; }(), false},
        {"comment", "// c\n" + manifestText(), false},
        {"top-level array", "[" + manifestText() + "]", false},
        {"deep nesting", std::string(5000, '[') + std::string(5000, ']'), false},
        {"65,536 bytes", largest, true},
        {"65,537 bytes", big, false},
    };
    for (const auto& c : cases) {
        // Each text, even a malformed one, is signed correctly with the expected key, so a refusal
        // can't come from the signature.
        EXPECT_EQ(ThreatData::verifyManifest(c.manifest, sign(c.manifest), publicKey).has_value(), c.accepted) << c.what;
    }
    // The signature covers the exact bytes, and only the one key is tried.
    const std::string valid = manifestText();
    std::string otherSignature = sign(valid);
    otherSignature[0] ^= 0x01;
    EXPECT_FALSE(ThreatData::verifyManifest(valid, otherSignature, publicKey));
    EXPECT_FALSE(ThreatData::verifyManifest(valid + " ", sign(valid), publicKey));
    // A signature that is one byte short has to be refused by its length.
    EXPECT_FALSE(ThreatData::verifyManifest(valid, sign(valid).substr(0, 63), publicKey));
    const auto otherKey = Ed25519::SigningKey::fromSeed(std::string(32, '\x07'));
    EXPECT_FALSE(ThreatData::verifyManifest(valid, sign(valid), Base64::encode(otherKey->publicKey())));
    // The key text must match exactly: 32 bytes make 44 characters including one padding sign, so
    // a line break after it, or the 43 characters without the padding, are both refused.
    EXPECT_FALSE(ThreatData::verifyManifest(valid, sign(valid), publicKey + "\n"));
    EXPECT_FALSE(ThreatData::verifyManifest(valid, sign(valid), publicKey.substr(0, 43)));
}

// Covers the text form of the signature: space around it is trimmed, but the Base64 inside must be
// strict and decode to exactly 64 bytes.
TEST(ThreatDataText, SignatureFile) {
    const std::string signature(64, '\x5a');
    const std::string text = Base64::encode(signature);
    ASSERT_EQ(text.size(), 88u);
    struct Case {
        const char* what;
        std::string bytes;
        bool accepted;
    };
    // The 65-byte case also encodes to 88 characters, so the length of the text alone can't decide
    // and the decoded length has to be checked. The 256 and 257 byte cases differ only in trailing
    // spaces, which shows that the limit applies before trimming. In the URL-safe case the bytes
    // encode to repeated "+/v7", so both special characters are present to be replaced.
    const Case cases[] = {
        {"as written", text + "\n", true},
        {"surrounding spaces", "  \t" + text + " \r\n", true},
        {"no-break space around", "\xC2\xA0" + text + "\xC2\xA0", true},
        {"line break inside", text.substr(0, 44) + "\n" + text.substr(44), false},
        {"63 bytes", Base64::encode(std::string(63, 'a')), false},
        {"65 bytes", Base64::encode(std::string(65, 'a')), false},
        {"257 bytes", text + std::string(257 - text.size(), ' '), false},
        {"256 bytes", text + std::string(256 - text.size(), ' '), true},
        {"only spaces", "   ", false},
        {"empty", "", false},
        {"invalid UTF-8", text + "\xFF", false},
        {"missing padding", text.substr(0, 86), false},
        {"URL-safe alphabet", [&] { std::string t = Base64::encode(std::string(64, '\xFB')); for (auto& c : t) { if (c == '+') c = '-'; if (c == '/') c = '_'; } return t; }(), false},
    };
    for (const auto& c : cases) {
        const auto decoded = ThreatData::decodeSignatureFile(c.bytes);
        EXPECT_EQ(decoded.has_value(), c.accepted) << c.what;
        if (decoded && std::string(c.what) == "as written") {
            EXPECT_EQ(*decoded, signature);
        }
    }
}

// Checks that one byte string has one accepted spelling, and that encoding and decoding agree for
// short lengths.
TEST(ThreatDataText, StrictBase64) {
    EXPECT_EQ(Base64::decodeStrict("TWFu"), "Man");
    EXPECT_EQ(Base64::decodeStrict("TWE="), "Ma");
    EXPECT_EQ(Base64::decodeStrict("TQ=="), "M");
    EXPECT_EQ(Base64::decodeStrict(""), "");
    // "TR==" would give the same byte as "TQ==" but has leftover bits that aren't zero, and "TWF="
    // differs from "TWE=" in the same way. The others have wrong padding, data after padding,
    // white space, or a character of the URL-safe alphabet.
    for (const char* bad : {"TWF", "TQ=", "T===", "TR==", "TWF=", "=TWF", "TQ==TQ==", "TW u", "TWFu\n", "TW-u"}) {
        EXPECT_FALSE(Base64::decodeStrict(bad)) << bad;
    }
    // Lengths 0 to 69 pass through each of the three padding forms many times: one byte ends in
    // "==", two in "=", three in none. The cast keeps the low eight bits, so high byte values
    // occur as well.
    for (std::size_t n = 0; n < 70; ++n) {
        std::string bytes;
        for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>(i * 37 + n));
        EXPECT_EQ(Base64::decodeStrict(Base64::encode(bytes)), bytes);
    }
}

TEST(ThreatDataText, VersionAndDate) {
    EXPECT_EQ(ThreatData::parseVersion("1"), 1u);
    EXPECT_EQ(ThreatData::parseVersion("20261214084834"), 20261214084834u);
    // Accepted text has ASCII digits only, with no sign, space or leading zero, and must fit in 64
    // bits. The full-width digit is several bytes in UTF-8, and the last entry is ten times the
    // largest 64-bit value.
    for (const char* bad : {"", "0", "01", "-1", "+1", "1 ", "1.0", "１", "184467440737095516150"}) {
        EXPECT_FALSE(ThreatData::parseVersion(bad)) << bad;
    }
    const auto date = ThreatData::parseManifestDate("2026-12-14T08:48:34Z");
    ASSERT_TRUE(date);
    // The count is in seconds since 1970 in UTC: 20,801 days of 86,400 seconds plus 31,714 for
    // 08:48:34.
    EXPECT_EQ(date->time_since_epoch().count(), 1'797'238'114);
    EXPECT_EQ(ThreatData::formatManifestDate(*date), "2026-12-14T08:48:34Z");
    // Each part needs its full number of digits and must exist in the calendar, so 29 February
    // fails in 2027, which is no leap year.
    for (const char* bad : {"2026-13-01T00:00:00Z", "2026-00-01T00:00:00Z", "2027-02-29T00:00:00Z", "2026-12-14T08:60:00Z",
                            "2026-12-14 08:48:34Z", "2026-12-14T08:48:34", "26-12-14T08:48:34Z", "2026-12-14T8:48:34Z",
                            "2026-12-14T08:48:3４Z"}) {
        EXPECT_FALSE(ThreatData::parseManifestDate(bad)) << bad;
    }
    EXPECT_EQ(ThreatData::maximumBytes("bad-domains.txt"), 8'388'608);
    EXPECT_EQ(ThreatData::maximumBytes("shorteners.txt"), 2'097'152);
    EXPECT_EQ(ThreatData::maximumBytes("brands.txt"), 8'388'608);
    EXPECT_EQ(ThreatData::maximumBytes("public_suffix_list.dat"), 4'194'304);
    // Only the data files have a limit here; the manifest's name gives no value.
    EXPECT_FALSE(ThreatData::maximumBytes("manifest.json"));
}

TEST_F(ThreatDataTest, BoundedReadAndExactEntries) {
    writeFile(root / "ten", "0123456789");
    EXPECT_EQ(ThreatData::readRegularFile(root / "ten", 10), "0123456789");
    // The limit is inclusive, and a file above it gives no result at all instead of its first
    // bytes.
    EXPECT_FALSE(ThreatData::readRegularFile(root / "ten", 9));
    EXPECT_FALSE(ThreatData::readRegularFile(root / "ten", 0));
    fs::create_symlink(root / "ten", root / "link");
    EXPECT_FALSE(ThreatData::readRegularFile(root / "link", 10));
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(ThreatData::readRegularFile(root / "fifo", 10));  // refused without waiting for a writer
    EXPECT_FALSE(ThreatData::readRegularFile(root, 10));
    writeFile(root / "empty", "");
    // An empty file is a success with an empty string, which callers must keep apart from a
    // refusal.
    EXPECT_EQ(ThreatData::readRegularFile(root / "empty", 1), "");

    // The names must match the directory exactly, neither more nor fewer. The link and the FIFO
    // pass, so this call compares names and leaves the kind of each entry to the reader. A further
    // file made in root above this line would break the test.
    const auto entries = ThreatData::directoryEntries(root, {"ten", "link", "fifo", "empty"});
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), 4u);
    EXPECT_FALSE(ThreatData::directoryEntries(root, {"ten", "link", "fifo"}));
    EXPECT_FALSE(ThreatData::directoryEntries(root, {"ten", "link", "fifo", "empty", "more"}));
    EXPECT_FALSE(ThreatData::directoryEntries(root / "ten", {}));
}

// A raw OpenSSL verification, without the key screening of Ed25519::verify.
bool openSSLVerifies(const std::string& publicKey, const std::string& signature, std::string_view message) {
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(publicKey.data()), 32);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // The null checks come first in the chain, so a failed allocation or key gives false and no
    // call on a null pointer. No digest is named because Ed25519 does its own hashing.
    const bool ok = key && context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1 &&
                    EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()), 64,
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    // Both free functions accept null, so one path cleans up after success and failure alike.
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return ok;
}

// Turns each pair of digits into one byte, so "7f" becomes 127. The text must have an even length
// and hold only hexadecimal digits.
std::string fromHex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

TEST(Ed25519Keys, SmallOrderAndNonCanonicalKeysAreRefused) {
    // The canonical encodings of the eight points of small order.
    const std::vector<std::string> smallOrder = {
        fromHex("0100000000000000000000000000000000000000000000000000000000000000"),   // identity
        fromHex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),   // order 2
        fromHex("0000000000000000000000000000000000000000000000000000000000000000"),   // order 4
        fromHex("0000000000000000000000000000000000000000000000000000000000000080"),   // order 4
        fromHex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"),   // order 8
        fromHex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85"),   // order 8
        fromHex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"),   // order 8
        fromHex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa"),   // order 8
    };
    // OpenSSL itself confirms each is a point of small order: with S = 0 the signature's R must
    // equal -[h]A, and for every one of them that lands on one of the eight again.
    for (const auto& point : smallOrder) {
        EXPECT_FALSE(Ed25519::isAcceptablePublicKey(point));
        bool someVerifies = false;
        // R goes into the hash h along with the key and the message, so each candidate changes the
        // value it has to match. One hit among the eight is enough, and nothing here is random, so
        // the outcome is the same on each run.
        for (const auto& r : smallOrder) someVerifies = someVerifies || openSSLVerifies(point, r + std::string(32, '\0'), "manifest");
        EXPECT_TRUE(someVerifies);
    }
    // Why the screening matters: OpenSSL takes the all-zero key, and an all-zero signature then
    // verifies for many messages.
    int forged = 0;
    // The message is part of h, so whether the fixed signature fits changes from one message to
    // the next. Sixteen are tried and the test asks only for at least one hit.
    for (int i = 0; i < 16; ++i) forged += openSSLVerifies(std::string(32, '\0'), std::string(64, '\0'), "message " + std::to_string(i));
    EXPECT_GT(forged, 0);
    EXPECT_FALSE(Ed25519::verify(std::string(32, '\0'), std::string(64, '\0'), "message 0"));

    // Sign-bit variants of points whose x is zero, and encodings of y at or above p.
    for (const char* hex : {"0100000000000000000000000000000000000000000000000000000000000080",
                            "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
                            "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                            "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                            "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"}) {
        // An encoding holds y with its lowest byte first and the sign of x in the top bit of the
        // last byte. So "ed", then "ff" bytes and a final "7f", is p = 2^255 - 19 itself, and "ee"
        // at the start is p + 1.
        EXPECT_FALSE(Ed25519::isAcceptablePublicKey(fromHex(hex))) << hex;
    }
    // A fresh random key shows that the screening still lets ordinary keys through.
    const auto key = Ed25519::SigningKey::generate();
    ASSERT_TRUE(key);
    EXPECT_TRUE(Ed25519::isAcceptablePublicKey(key->publicKey()));
    EXPECT_TRUE(Ed25519::verify(key->publicKey(), *key->sign("m"), "m"));
    EXPECT_FALSE(Ed25519::verify(key->publicKey(), *key->sign("m"), "n"));
    const auto pem = key->pem();
    ASSERT_TRUE(pem);
    // Comparing public keys is enough to show that the private key survived the PEM text, since
    // the public key is derived from it.
    EXPECT_EQ(Ed25519::SigningKey::fromPEM(*pem)->publicKey(), key->publicKey());
    EXPECT_FALSE(Ed25519::SigningKey::fromPEM("not a key"));
}

// Ties the compiled-in key to the seed in the share directory: replacing the key or the signed
// seed without the other makes this test fail.
TEST(Ed25519Keys, CompiledInKeyVerifiesTheSeed) {
    const std::string publicKeyText = build::threatDataPublicKey;
    ASSERT_EQ(publicKeyText.size(), 44u);
    const auto publicKey = Base64::decodeStrict(publicKeyText);
    ASSERT_TRUE(publicKey);
    EXPECT_TRUE(Ed25519::isAcceptablePublicKey(*publicKey));
    const fs::path seed = fs::path(GW_SHARE_DIR) / "threat-data-seed";
    const auto bundle = ThreatData::verifiedInstalledBundle(seed, publicKeyText);
    ASSERT_TRUE(bundle) << "the seed in " << seed << " does not verify";
    // The seed's version is its date as fourteen digits, and the date is not in the future.
    std::string digits;
    // Keeping only the digits turns "2026-12-14T08:48:34Z" into "20261214084834", the same form as
    // the version text.
    for (const char c : bundle->manifest().dateString) {
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    EXPECT_EQ(bundle->manifest().versionString, digits);
    EXPECT_LE(bundle->manifest().date, std::chrono::system_clock::now());
    // Both counts are fixed to the present seed, so a seed with a different number of entries
    // needs new numbers here.
    EXPECT_EQ(bundle->lists().badDomains().size(), 54'027u);
    EXPECT_EQ(bundle->lists().brands().size(), 70u);
}

}  // namespace
}  // namespace gw
