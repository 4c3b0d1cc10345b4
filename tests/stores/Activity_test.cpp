/*
 * Exercises the Activity history at three levels: cleaning one entry, converting entries to file
 * bytes and back, and running a live Activity on real files. The first two need no event loop,
 * because hand-built JSON or sanitized entries go straight through entriesFromFileBytes and
 * ActivityPersistence::encoded. The live tests share a fixture that creates the Qt application, a
 * temporary folder and a log before an Activity is constructed. Saving can still be in progress
 * when a call returns, so tests that read the saved file back first wait with spinUntil or call
 * flush. Times mostly hang on the fixed kNow, which makes retention and repair results repeatable.
 */
#include "stores/Activity.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "stores/ActivityPersistence.h"
#include "stores/Log.h"

namespace gw {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using Outcome = Activity::Outcome;

// QCoreApplication keeps a reference to argc and uses argv for its whole life, so these must be
// static like the object itself. The function-local static also means that repeated calls from
// SetUp reuse one application, as Qt allows just one at a time.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "activity-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Pumps the event loop between checks, so work queued to this thread can run while the test waits;
// sleeping alone would never deliver it. The condition is tested before the deadline, so one that
// already holds returns true at once. After about five seconds without success it returns false,
// which callers turn into a test failure instead of a hang.
bool spinUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The quarter second is exactly representable in binary, so adding or subtracting whole seconds
// stays exact and tests can compare dates with plain equality.
const Activity::Date kNow{Activity::Date::duration(1900000000.25)};

// Leaves the registrable domain, signals and source fields unset and gives a fresh id per call.
// The link is stored raw, so a test that needs the kept form must pass the entry through
// Activity::sanitized or record.
Activity::Entry entry(const std::string& link, Activity::Date date = kNow, Outcome outcome = Outcome::openedQuietly) {
    Activity::Entry value;
    value.id = QUuid::createUuid();
    value.date = date;
    value.urlString = link;
    value.outcome = outcome;
    return value;
}

// A stored entry already in its kept form: bare site address, matching "rd", dated just before
// kNow. It asks for no rewrite by itself, so when a test changes one field, needsRewrite reflects
// that change. The id is fixed, which is why tests that need distinct entries overwrite it.
json object(const std::string& url = "https://example.com/", const std::string& outcome = "opened-quietly") {
    return json{{"id", "3F2504E0-4F89-41D3-9A0C-0305E82C3301"}, {"date", 1899999999.5}, {"url", url},
                {"rd", "example.com"}, {"outcome", outcome}, {"signalKinds", json::array()},
                {"signalTexts", json::array()}};
}

// Unreadable input is reported as a failure and yields an empty result, so the optional is never
// dereferenced while empty.
Activity::FileContents read(const json& array, bool storesSource = true) {
    const auto contents = Activity::entriesFromFileBytes(array.dump(), storesSource, kNow);
    EXPECT_TRUE(contents.has_value());
    return contents.value_or(Activity::FileContents{});
}

// QString::size counts UTF-16 units, which equals the character count just for the simple text
// used here; an emoji outside the BMP would count as two.
std::size_t graphemes(const std::string& text) {
    return static_cast<std::size_t>(QString::fromStdString(text).size());  // BMP, no combining marks
}

TEST(ActivityOutcome, StoredTextsAreExactAndCaseSensitive) {
    // These strings are the file format. An entry whose outcome text is not recognized is dropped
    // on load, so altering a spelling here would lose stored entries that use the old one.
    const std::vector<std::pair<Outcome, std::string>> table = {
        {Outcome::openedQuietly, "opened-quietly"}, {Outcome::heldWentBack, "held-went-back"},
        {Outcome::heldOpenedAnyway, "held-opened-anyway"}, {Outcome::heldTrusted, "held-trusted"},
        {Outcome::passedThrough, "passed-through"}, {Outcome::cloudChecked, "cloud-checked"},
        {Outcome::handoffFailed, "handoff-failed"},
    };
    for (const auto& [outcome, text] : table) {
        EXPECT_EQ(Activity::storedText(outcome), text);
        EXPECT_EQ(Activity::outcomeFromStoredText(text), outcome);
    }
    // Near misses: underscore, capitals, trailing space and empty text. Matching neither trims nor
    // folds case.
    for (const char* text : {"opened_quietly", "Opened-Quietly", "opened-quietly ", ""}) {
        EXPECT_FALSE(Activity::outcomeFromStoredText(text).has_value()) << text;
    }
}

TEST(ActivitySanitizing, RedactsAndBoundsEveryText) {
    Activity::Entry given = entry("https://user@www.example.co.uk/secret?q=1");
    // Deliberately disagrees with the link: the domain is derived again from the link and the
    // supplied value is ignored.
    given.registrableDomain = "wrong.example";
    given.signalKinds.assign(14, Signal::Kind::shortener);
    std::string longText;
    // Puts a line feed at indexes 99, 199 and so on. Ten of them fall within the first 1,000
    // characters, the last at index 999, so the kept text must end in a space: the cut does not
    // trim.
    for (int i = 0; i < 1500; ++i) longText += (i % 100 == 99) ? '\n' : 'a';
    given.signalTexts.assign(13, "short");
    given.signalTexts[0] = longText;
    given.sourceApp = std::string(130, 'm');
    given.sourceBundleID = "org.example.mail\nx";
    given.cloudCheckSummary = "Registered\n2 days ago";

    const Activity::Entry kept = Activity::sanitized(given, true);
    EXPECT_EQ(kept.urlString, "https://example.co.uk/");
    EXPECT_EQ(kept.registrableDomain, "example.co.uk");
    EXPECT_EQ(kept.signalKinds.size(), 12u);
    ASSERT_EQ(kept.signalTexts.size(), 12u);
    std::string expected = longText.substr(0, 1000);
    std::replace(expected.begin(), expected.end(), '\n', ' ');
    EXPECT_EQ(kept.signalTexts[0], expected);
    EXPECT_EQ(kept.sourceApp, std::string(120, 'm'));
    EXPECT_EQ(kept.sourceBundleID, "org.example.mail x");
    EXPECT_EQ(kept.cloudCheckSummary, "Registered 2 days ago");

    // With source storage off, both source fields are cleared, not merely shortened.
    const Activity::Entry withoutSource = Activity::sanitized(given, false);
    EXPECT_FALSE(withoutSource.sourceApp.has_value());
    EXPECT_FALSE(withoutSource.sourceBundleID.has_value());

    // A link to a network address is kept as "[web link]", never turned into "[invalid web link]".
    EXPECT_EQ(Activity::sanitized(entry("[web link]"), true).urlString, "[web link]");
    EXPECT_EQ(Activity::sanitized(entry("[invalid web link]"), true).urlString, "[invalid web link]");
    EXPECT_EQ(Activity::sanitized(entry("http://[::1]:8080/x"), true).urlString, "[web link]");
    // An IP address has no registrable domain, so the field stays unset instead of holding the
    // address.
    EXPECT_FALSE(Activity::sanitized(entry("https://192.168.0.1/"), true).registrableDomain.has_value());
}

TEST(ActivitySanitizing, TextsAreBoundedInFileBytesAsWellAsCharacters) {
    // One character made of a base letter and many combining marks: one grapheme, many bytes.
    std::string heavy = "e";
    // Gives 1 + 2,000 × 2 = 4,001 bytes in a single character. It passes the character bound of
    // 1,000 but not the byte bound, and since a character is never split, nothing is left.
    for (int i = 0; i < 2000; ++i) heavy += "\xCC\x81";  // U+0301
    EXPECT_EQ(Activity::boundedText(heavy, 1000, 1000), "");
    // Characters cut at the character bound, bytes at the byte bound, never inside a character.
    EXPECT_EQ(Activity::boundedText(std::string(10, 'a'), 4, 100), "aaaa");
    // Each é takes two bytes. Two fit in five bytes and a third would need six, so the result is
    // four bytes long, not five with half a character at the end.
    EXPECT_EQ(Activity::boundedText("\xC3\xA9\xC3\xA9\xC3\xA9", 10, 5), "\xC3\xA9\xC3\xA9");
    // Control characters count as their escaped form in the file.
    EXPECT_EQ(Activity::boundedText(std::string(10, '\x01'), 100, 12), std::string(2, '\x01'));
    // Ill-formed UTF-8 becomes U+FFFD, so the entry can always be written.
    EXPECT_EQ(Activity::boundedText("a\xFF", 10, 100), "a\xEF\xBF\xBD");

    // Twelve texts of 1,000 three-byte characters share one budget.
    Activity::Entry given = entry("https://example.com/");
    std::string wide;
    for (int i = 0; i < 1000; ++i) wide += "\xE2\x82\xAC";  // €
    // Each of these texts is 3,000 bytes, so the signal texts must compete for the shared budget:
    // the first fits whole, the second is cut to what remains, and later ones are left out instead
    // of being kept as empty strings.
    given.signalTexts.assign(12, wide);
    given.sourceApp = wide;
    given.sourceBundleID = wide;
    given.cloudCheckSummary = wide;
    const Activity::Entry kept = Activity::sanitized(given, true);
    std::size_t textBytes = 0;
    for (const auto& text : kept.signalTexts) textBytes += text.size();
    EXPECT_LE(textBytes, Activity::kSignalTextsFileBytes);
    EXPECT_EQ(kept.signalTexts.size(), 2u);  // 3,000 bytes + 1,000 bytes; the rest had no room
    EXPECT_LE(kept.sourceApp->size(), Activity::kSourceAppFileBytes);
    // 120 euro signs take 360 bytes, so here the character bound is what cuts the name, not the
    // byte bound.
    EXPECT_EQ(graphemes(*kept.sourceApp), 120u);

    // A full history of such entries stays within the file limit, and re-reading it changes nothing.
    std::vector<Activity::Entry> full(Activity::kMaximumEntries, kept);
    // The copies share one id, so the check below also shows that repeated ids do not by
    // themselves ask for a rewrite.
    const auto bytes = ActivityPersistence::encoded(full);
    ASSERT_TRUE(bytes);
    EXPECT_LE(bytes->size(), static_cast<std::size_t>(Activity::kMaximumFileBytes));
    const auto reread = Activity::entriesFromFileBytes(*bytes, true, kNow);
    ASSERT_TRUE(reread);
    EXPECT_FALSE(reread->needsRewrite);
    EXPECT_EQ(reread->entries.front(), kept);
}

TEST(ActivityFile, WrittenEntriesReadBackUnchanged) {
    Activity::Entry given = entry("https://www.example.com/a", kNow, Outcome::heldTrusted);
    given.signalKinds = {Signal::Kind::lookalikeBrand, Signal::Kind::embeddedDestination};
    given.signalTexts = {"Looks like \"brand\" / path \\ x", "ünïcødé"};
    given.sourceApp = "Mail";
    given.sourceBundleID = "org.gnome.Evolution";
    given.cloudCheckSummary = "Registered 3 days ago";
    // Sanitize before encoding, because reading applies the same rules. An unsanitized entry would
    // come back changed and the equality check at the end would fail.
    const Activity::Entry kept = Activity::sanitized(given, true);
    // The second entry is one second older, which keeps the list newest first; the reverse order
    // would set needsRewrite on reading. Its link has no registrable domain, so it also covers
    // fields that are left out.
    const auto bytes = ActivityPersistence::encoded({kept, Activity::sanitized(entry("nonsense", kNow - 1s), true)});
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->find('\n'), std::string::npos);
    const json parsed = json::parse(*bytes);
    // QUuid prints lower case, while the file holds upper-case ids without braces.
    EXPECT_EQ(parsed[0]["id"], kept.id.toString(QUuid::WithoutBraces).toUpper().toStdString());
    EXPECT_EQ(parsed[0]["outcome"], "held-trusted");
    // Kinds are stored by number, so lookalikeBrand is 1 and embeddedDestination is 6 in existing
    // files. Renumbering the enum would change the meaning of stored history.
    EXPECT_EQ(parsed[0]["signalKinds"], json::array({1, 6}));
    EXPECT_EQ(parsed[0]["rd"], "example.com");
    EXPECT_EQ(parsed[0]["cloudCheck"], "Registered 3 days ago");
    // Unset optional fields are omitted from the object, not written as null.
    EXPECT_FALSE(parsed[1].contains("rd"));
    EXPECT_FALSE(parsed[1].contains("sourceApp"));
    const auto reread = Activity::entriesFromFileBytes(*bytes, true, kNow);
    ASSERT_TRUE(reread);
    EXPECT_FALSE(reread->needsRewrite);
    EXPECT_EQ(reread->entries[0], kept);
}

TEST(ActivityFile, UnreadableShapes) {
    // These make the whole file unreadable: a top level other than an array, an element that is
    // not an object, trailing text or broken JSON. One bad element is enough, as "[{}, 2]" shows,
    // whereas an object with bad fields costs at most that entry.
    for (const char* text : {"", "{}", "[1]", "[{}, 2]", "[{\"url\":1}] x", "[[]]", "nul", "\"[]\""}) {
        EXPECT_FALSE(Activity::entriesFromFileBytes(text, true, kNow).has_value()) << text;
    }
    // The brackets balance, so this is valid JSON; it is refused for its nesting depth. The field
    // name is irrelevant to an entry, which shows that depth counts even in ignored data.
    std::string deep(200, '[');
    EXPECT_FALSE(Activity::entriesFromFileBytes("[{\"x\":" + deep + std::string(200, ']') + "}]", true, kNow));
    // An empty array is a valid history with no entries, distinct from the empty optional that
    // marks an unreadable file.
    const auto empty = Activity::entriesFromFileBytes("[]", true, kNow);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->entries.empty());
    EXPECT_FALSE(empty->needsRewrite);
}

TEST(ActivityFile, RepairsAndDropsEntries) {
    struct Case {
        const char* name;
        json object;
        bool kept;
    };
    // Starts from a new object() on each call, so changes made for one case cannot leak into the
    // next.
    auto with = [](std::function<void(json&)> change) {
        json value = object();
        change(value);
        return value;
    };
    // An entry without a usable url or outcome is dropped, since neither can be reconstructed.
    // Other defects are repaired: the id, date or domain is replaced, and lists and texts are cut
    // or cleaned.
    const std::vector<Case> cases = {
        {"underscore outcome", object("https://example.com/", "opened_quietly"), false},
        {"upper-case outcome", object("https://example.com/", "HELD-TRUSTED"), false},
        {"no url", with([](json& o) { o.erase("url"); }), false},
        {"number url", with([](json& o) { o["url"] = 5; }), false},
        {"kinds 1, 9, -1", with([](json& o) { o["signalKinds"] = {1, 9, -1}; }), true},
        {"no id", with([](json& o) { o.erase("id"); }), true},
        {"braced id", with([](json& o) { o["id"] = "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}"; }), true},
        {"no date", with([](json& o) { o.erase("date"); }), true},
        {"no rd", with([](json& o) { o.erase("rd"); }), true},
        {"wrong rd", with([](json& o) { o["rd"] = "example.org"; }), true},
        {"full link", with([](json& o) { o["url"] = "https://www.example.com/secret"; }), true},
        {"13 kinds", with([](json& o) { o["signalKinds"] = json(std::vector<int>(13, 2)); }), true},
        {"long text", with([](json& o) { o["signalTexts"] = {std::string(1001, 'x')}; }), true},
        {"text with line feed", with([](json& o) { o["signalTexts"] = {"a\nb"}; }), true},
    };
    for (const auto& item : cases) {
        const auto contents = read(json::array({item.object}));
        EXPECT_EQ(contents.entries.size(), item.kept ? 1u : 0u) << item.name;
        // Dropping an entry must request a rewrite just as repairing one does, or the bad object
        // would stay on disk and be handled again at the next load.
        EXPECT_TRUE(contents.needsRewrite) << item.name;
    }

    // Only 1 names a known kind; 9 and -1 are discarded one by one, without costing the list or
    // the entry.
    const auto kinds = read(json::array({with([](json& o) { o["signalKinds"] = {1, 9, -1}; })}));
    EXPECT_EQ(kinds.entries[0].signalKinds, std::vector<Signal::Kind>{Signal::Kind::lookalikeBrand});
    // "rd" is erased too, because a placeholder has no domain and a stored domain that disagrees
    // with the url would force a rewrite.
    const auto placeholder = read(json::array({with([](json& o) { o["url"] = "[web link]"; o.erase("rd"); })}));
    EXPECT_EQ(placeholder.entries[0].urlString, "[web link]");
    EXPECT_FALSE(placeholder.needsRewrite) << "a stored address link is already in its kept form";
    // A missing date becomes the time passed to the reader, so the entry ages from this load
    // onwards.
    const auto undated = read(json::array({with([](json& o) { o.erase("date"); })}));
    EXPECT_EQ(undated.entries[0].date, kNow);
    // Lower-case ids are accepted as they are, although writing uses upper case. The id is
    // compared as a UUID value, not as text.
    const auto lower = read(json::array({with([](json& o) { o["id"] = "3f2504e0-4f89-41d3-9a0c-0305e82c3301"; })}));
    EXPECT_FALSE(lower.needsRewrite);
    EXPECT_EQ(lower.entries[0].id, QUuid::fromString(QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301")));

    // A text where kinds belong keeps no kinds and needs no rewrite by itself.
    const auto textKinds = read(json::array({with([](json& o) { o["signalKinds"] = "1"; })}));
    EXPECT_TRUE(textKinds.entries[0].signalKinds.empty());
    EXPECT_FALSE(textKinds.needsRewrite);

    // Source application storage off drops the stored name and rewrites.
    const auto source = read(json::array({with([](json& o) { o["sourceApp"] = "Mail"; })}), false);
    EXPECT_FALSE(source.entries[0].sourceApp.has_value());
    EXPECT_TRUE(source.needsRewrite);
}

TEST(ActivityFile, KeepsTheFirst5000AndSortsNewestFirst) {
    json many = json::array();
    // Dates fall as i grows, so the array is already newest first and needsRewrite can come only
    // from exceeding the 5,000 limit.
    for (int i = 0; i < 5001; ++i) {
        json value = object();
        value["date"] = 1000000 - i;
        value["id"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        many.push_back(value);
    }
    const auto capped = read(many);
    EXPECT_EQ(capped.entries.size(), 5000u);
    EXPECT_TRUE(capped.needsRewrite);

    // Two valid entries stored oldest first. The load reorders them, and the changed order alone
    // is reason to rewrite.
    json unordered = json::array({object(), object()});
    unordered[0]["date"] = 1;
    unordered[1]["date"] = 2;
    unordered[1]["id"] = "00000000-0000-0000-0000-000000000001";
    const auto sorted = read(unordered);
    EXPECT_TRUE(sorted.needsRewrite);
    EXPECT_EQ(sorted.entries[0].date.time_since_epoch().count(), 2);
}

// Gives each test its own folder, history path and log, and removes them afterwards, so tests
// cannot see one another's files.
class ActivityTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/gw-activity-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        file_ = folder_ / "activity.json";
        Log::resetForTesting(folder_ / "log" / "Glintwatch.log");
    }
    void TearDown() override {
        // The log file lives inside the folder, so logging stops before the folder is deleted.
        Log::stop();
        // Passing an error code selects the overload that reports failure through it instead of
        // throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    // Looks for a substring in the last 200 log lines; a message pushed out by later ones counts
    // as not logged.
    bool logged(const std::string& message) {
        for (const auto& line : Log::tail(200)) {
            if (line.find(message) != std::string::npos) return true;
        }
        return false;
    }
    // The returned function reads now_ at the time of each call. It captures the fixture, so an
    // Activity using it must not outlive the test; a local in the test body meets that.
    Activity::Clock clock() {
        return [this] { return now_; };
    }

    fs::path folder_;
    fs::path file_;
    Activity::Date now_ = kNow;
};

TEST_F(ActivityTest, HistoryOffReadsNothingAndRecordsNothing) {
    const std::string stored = json::array({object()}).dump();
    // PrivateFile::write returns an error when it fails, so nullopt means the file was written.
    ASSERT_EQ(PrivateFile::write(stored, file_), std::nullopt);
    // Zero retention days means history is off: stored entries are not loaded, new ones are not
    // kept, and the existing file is removed.
    Activity activity(0, true, file_, PrivateFileIO::live(), clock());
    EXPECT_TRUE(activity.entries().empty());
    activity.record(entry("https://www.example.com/"));
    EXPECT_TRUE(activity.entries().empty());
    // Wait for the worker before looking at the disk, since the removal may not have happened yet
    // when the constructor returns.
    ASSERT_TRUE(spinUntil([&] { return !activity.hasPersistenceWorker(); }));
    EXPECT_FALSE(fs::exists(file_));
}

TEST_F(ActivityTest, UnreadableFileIsRemovedAndHistoryStartsEmpty) {
    for (const std::string text : {"{\"a\":1}", "[1]", "not json"}) {
        ASSERT_EQ(PrivateFile::write(text, file_), std::nullopt);
        // Checked straight after construction, with no wait: removing an unreadable file happens
        // within the constructor and leaves no worker behind.
        Activity activity(30, true, file_, PrivateFileIO::live(), clock());
        EXPECT_TRUE(activity.entries().empty()) << text;
        EXPECT_FALSE(fs::exists(file_)) << text;
        EXPECT_FALSE(activity.hasPersistenceWorker()) << text;
    }
    EXPECT_TRUE(logged("activity: unreadable history removed"));
}

// A history over the size bound is not deleted: it goes aside under a dated name, byte for byte,
// and an earlier copy of the same name is never replaced.
TEST_F(ActivityTest, OversizedHistoryIsMovedAsideIntact) {
    std::string big(static_cast<std::size_t>(Activity::kMaximumFileBytes) + 1, ' ');
    big.front() = '[';
    big.back() = ']';
    // Blanks and line feeds between brackets still form a valid empty array, so size alone is why
    // the file is set aside. The feeds begin at index 1 and recur every 4,093 bytes, so lost or
    // shifted content would show in the comparison.
    for (std::size_t i = 1; i + 1 < big.size(); i += 4093) big[i] = '\n';
    const fs::path aside = folder_ / "activity.json.too-large-2001-01-01T00:00:00Z";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(PrivateFile::write(big, file_), std::nullopt);
        // 978307200 seconds after the Unix epoch is 2001-01-01T00:00:00Z, the date in the expected
        // name. Both rounds use the same instant, which forces a name collision and the "-2"
        // suffix in the second.
        Activity activity(30, true, file_, PrivateFileIO::live(), [] { return Activity::Date(std::chrono::seconds(978307200)); });
        EXPECT_TRUE(activity.entries().empty());
        EXPECT_FALSE(fs::exists(file_));
        const fs::path moved = round == 0 ? aside : fs::path(aside.string() + "-2");
        // The file is one byte over the history limit, so reading it back needs a limit raised by
        // one.
        const auto kept = PrivateFile::read(moved, Activity::kMaximumFileBytes + 1);
        ASSERT_TRUE(kept.has_value()) << moved;
        EXPECT_TRUE(*kept == big);
        big[1] = 'x';  // the second round's file differs, so the first copy shows it was kept
    }
    const auto first = PrivateFile::read(aside, Activity::kMaximumFileBytes + 1);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ((*first)[1], '\n');
    EXPECT_TRUE(logged("activity: history over its size bound moved aside"));
    // In the second round the content is no longer valid JSON, yet it is moved and not deleted:
    // the size is judged before the content.
    EXPECT_FALSE(logged("activity: unreadable history removed"));
}

TEST_F(ActivityTest, LoadRepairsSweepsAndWritesBack) {
    json stored = json::array();
    json recent = object();
    recent["date"] = kNow.time_since_epoch().count() - 100;
    stored.push_back(recent);
    json old = object();
    old["id"] = "00000000-0000-0000-0000-000000000002";
    // Eight days old against a window of seven, so the load must sweep this entry away.
    old["date"] = kNow.time_since_epoch().count() - 8 * 86400;
    stored.push_back(old);
    ASSERT_EQ(PrivateFile::write(stored.dump(), file_), std::nullopt);
    // Loosens the mode on purpose; loading must leave the history readable and writable by its
    // owner alone.
    ASSERT_EQ(::chmod(file_.c_str(), 0644), 0);
    // Named like the temporary file of an interrupted write, which the constructor is expected to
    // clear away.
    const auto temporary = folder_ / ".activity.json.write-3F2504E0-4F89-41D3-9A0C-0305E82C3301";
    std::ofstream(temporary) << "x";

    Activity activity(7, true, file_, PrivateFileIO::live(), clock());
    EXPECT_FALSE(fs::exists(temporary));
    ASSERT_EQ(activity.entries().size(), 1u);
    struct stat status {};
    ASSERT_EQ(::stat(file_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_TRUE(activity.hasPersistenceWorker());  // the sweep changed the list
    // The entry is already gone from memory, but the file shows the change only after the worker
    // has finished.
    ASSERT_TRUE(spinUntil([&] { return !activity.hasPersistenceWorker(); }));
    EXPECT_EQ(json::parse(contents(file_)).size(), 1u);

    // A clean file schedules nothing.
    Activity again(7, true, file_, PrivateFileIO::live(), clock());
    EXPECT_EQ(again.entries().size(), 1u);
    EXPECT_FALSE(again.hasPersistenceWorker());
}

TEST_F(ActivityTest, SweepKeepsTheRetentionWindowInclusive) {
    Activity activity(7, true, file_, PrivateFileIO::live(), clock());
    const double week = 7 * 86400;
    // Probes both edges: exactly seven days old is kept and one second older is dropped, while 23
    // hours ahead is kept and 25 hours ahead is dropped. A moderately fast clock therefore does
    // not cost entries.
    for (const double offset : {-week, -week - 1, 23 * 3600.0, 25 * 3600.0, 0.0}) {
        activity.record(entry("https://example.com/", kNow + Activity::Date::duration(offset)));
    }
    activity.sweep();
    std::vector<double> kept;
    for (const auto& item : activity.entries()) kept.push_back((item.date - kNow).count());
    // Recorded in mixed order but listed newest first, so record places an entry by its date, not
    // by arrival.
    EXPECT_EQ(kept, (std::vector<double>{0.0, 23 * 3600.0, -week}));
    activity.setRetentionDays(0);
    activity.sweep();
    EXPECT_TRUE(activity.entries().empty());
    // Values above the maximum are clamped to 365, not refused.
    activity.setRetentionDays(1000);
    EXPECT_EQ(activity.retentionDays(), 365);
    EXPECT_TRUE(activity.flush());
}

TEST_F(ActivityTest, RecordRemoveAndSourceStorage) {
    Activity activity(30, true, file_, PrivateFileIO::live(), clock());
    for (std::size_t i = 0; i < Activity::kMaximumEntries; ++i) {
        // Fills the history from 4,999 seconds before kNow up to kNow itself. One more entry
        // exceeds the limit and pushes out the one at -4,999, leaving -4,998 as the oldest.
        activity.record(entry("https://example.com/", kNow - Activity::Date::duration(static_cast<double>(4999 - i))));
    }
    Activity::Entry newest = entry("https://www.example.org/x", kNow + 1s);
    newest.sourceApp = "Mail";
    activity.record(newest);
    ASSERT_EQ(activity.entries().size(), Activity::kMaximumEntries);
    EXPECT_EQ(activity.entries().front().urlString, "https://example.org/");
    EXPECT_EQ((activity.entries().back().date - kNow).count(), -4998.0);  // the oldest went

    // An id that is not in the list leaves the history unchanged.
    activity.remove(QUuid::createUuid());
    EXPECT_EQ(activity.entries().size(), Activity::kMaximumEntries);
    activity.remove(newest.id);
    EXPECT_EQ(activity.entries().size(), Activity::kMaximumEntries - 1);

    // The local copy still holds its source name, and recording it again brings the list back to
    // the full 5,000.
    activity.record(newest);
    activity.setSourceApplicationStorage(false);
    EXPECT_FALSE(activity.entries().front().sourceApp.has_value());
    // Turning storage off erases names from existing entries; turning it on again affects later
    // entries and cannot restore the erased ones.
    activity.setSourceApplicationStorage(true);
    EXPECT_FALSE(activity.entries().front().sourceApp.has_value());
    // flush completes the pending save, so the file can be read on the next line without pumping
    // events.
    EXPECT_TRUE(activity.flush());
    EXPECT_EQ(json::parse(contents(file_)).size(), Activity::kMaximumEntries);
}

TEST_F(ActivityTest, CountsForToday) {
    Activity activity(30, true, file_, PrivateFileIO::live(), clock());
    // Takes the real time, not now_: the day counts follow the system date, and entries dated
    // around kNow would not fall on it.
    const auto today = std::chrono::time_point_cast<Activity::Date::duration>(std::chrono::system_clock::now());
    // Local midnight, so the entry one second earlier belongs to yesterday even though it may be
    // only minutes old.
    const double startOfDay = static_cast<double>(QDate::currentDate().startOfDay().toSecsSinceEpoch());
    activity.record(entry("https://a.example.com/", Activity::Date(Activity::Date::duration(startOfDay - 1))));
    activity.record(entry("https://a.example.com/", today, Outcome::heldWentBack));
    activity.record(entry("https://a.example.com/", today, Outcome::passedThrough));
    activity.record(entry("https://a.example.com/", today + 23h, Outcome::openedQuietly));
    EXPECT_EQ(activity.checkedToday(), 2);
    EXPECT_EQ(activity.passedThroughToday(), 1);
    activity.flush();
}

}  // namespace
}  // namespace gw
