// The history's snapshot and journal on real files: clicks append lines and leave the snapshot
// alone, the journal is folded into a new snapshot past its bound, files written before the
// journal existed load as they are, and a journal left by an interrupted write or compaction loads
// without losing or reviving anything. Plus the entry encoder against the JSON library.
#include "stores/ActivityJournal.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <openssl/evp.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "stores/Activity.h"
#include "stores/ActivityPersistence.h"
#include "stores/Log.h"

namespace gw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Made on the first call and shared by the tests that follow. QCoreApplication keeps a reference
// to argc and uses argv for as long as it lives, so both are static as well.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "activity-journal-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Waits while running the main thread's events, through which the history's worker reports its
// end; a plain sleep would hold that report back. The condition is tested before the deadline, so
// one that already holds succeeds at once.
bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // The short sleep keeps the loop from taking a whole core while the writing thread needs
        // time.
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A missing file reads as an empty string, just like an empty one, so tests that care about the
// difference ask fs::exists.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Activity::Entry entry(const std::string& link, double secondsAgo = 0) {
    Activity::Entry value;
    value.id = QUuid::createUuid();
    value.date = Activity::systemNow() - Activity::Date::duration(secondsAgo);
    value.urlString = link;
    value.outcome = Activity::Outcome::openedQuietly;
    return value;
}

// Keeps the order of the entries, so comparing two results checks their sorting as well as their
// content.
std::vector<QUuid> ids(const std::vector<Activity::Entry>& entries) {
    std::vector<QUuid> result;
    for (const auto& e : entries) result.push_back(e.id);
    return result;
}

// The object the JSON library builds for an entry, member by member.
json treeOf(const Activity::Entry& e) {
    // Built apart from the encoder under test, so that the two can be held against each other.
    json object = json::object();
    // Ids are stored in upper case without braces, while Qt gives lower case with braces by
    // default.
    object["id"] = e.id.toString(QUuid::WithoutBraces).toUpper().toStdString();
    object["date"] = e.date.time_since_epoch().count();
    object["url"] = e.urlString;
    object["outcome"] = std::string(Activity::storedText(e.outcome));
    // Starts as an array so that an entry without signals gives [] and not null.
    json kinds = json::array();
    for (const auto kind : e.signalKinds) kinds.push_back(static_cast<int>(kind));
    object["signalKinds"] = kinds;
    object["signalTexts"] = e.signalTexts;
    // From here on a member is written only if it has a value: absent ones are left out, not
    // stored as null.
    if (e.registrableDomain) object["rd"] = *e.registrableDomain;
    if (e.sourceApp) object["sourceApp"] = *e.sourceApp;
    if (e.sourceBundleID) object["sourceBundleID"] = *e.sourceBundleID;
    if (e.cloudCheckSummary) object["cloudCheck"] = *e.cloudCheckSummary;
    return object;
}

// Gives each test a new folder with the paths of a snapshot and its journal, both missing at
// first. Tests either let an Activity write the two files or lay them down by hand, then load them
// through another Activity.
class ActivityJournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
        char pattern[] = "/tmp/gw-activity-journal-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        file_ = folder_ / "activity.json";
        journal_ = folder_ / "activity.journal";
        Log::resetForTesting(folder_ / "log" / "Glintwatch.log");
    }
    void TearDown() override {
        // The log lives inside the folder, so it is stopped before the folder is deleted.
        Log::stop();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    // Records one entry and waits until its write has ended.
    void recordAndWait(Activity& activity, Activity::Entry value) {
        // Waiting after each record keeps clicks from being joined into one write. The assertions
        // leave only this helper when they fail, not the calling test, which goes on with the
        // failure noted.
        activity.record(value);
        ASSERT_TRUE(spinUntil([&] { return !activity.hasPersistenceWorker(); }));
        ASSERT_TRUE(activity.lastPersistenceSucceeded());
    }
    // Loads the files as a later start would, while the first history may still be open on them.
    // Call it when no write is running, or it may read the two files in the middle of a change.
    std::vector<Activity::Entry> reloaded() {
        Activity again(30, true, file_, PrivateFileIO::live());
        return again.entries();
    }

    fs::path folder_;
    fs::path file_;
    // The history is given file_ alone and derives the journal's name itself; this path has to
    // match that rule, the same name with .journal as its extension.
    fs::path journal_;
};

TEST_F(ActivityJournalTest, ClicksAppendLinesAndLeaveTheSnapshotAlone) {
    Activity activity(30, true, file_, PrivateFileIO::live());
    recordAndWait(activity, entry("https://a.example.com/"));  // the first write is a snapshot
    const std::string snapshot = contents(file_);
    EXPECT_FALSE(fs::exists(journal_));

    for (const char* link : {"https://b.example.com/", "https://c.example.org/", "https://d.example.net/"}) {
        recordAndWait(activity, entry(link));
    }
    EXPECT_EQ(contents(file_), snapshot);
    const std::string lines = contents(journal_);
    // The first line, newline included, is the header that ties the journal to the digest of one
    // snapshot.
    EXPECT_EQ(lines.substr(0, lines.find('\n') + 1), ActivityJournal::header(ActivityJournal::digest(snapshot)));
    // One header and three clicks, each ended by a newline.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 4);
    // The journal holds visited links, so only its owner may read or write it.
    EXPECT_EQ(fs::status(journal_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // A later start reads both, newest first, and has nothing to rewrite.
    const std::vector<Activity::Entry> loaded = reloaded();
    EXPECT_EQ(ids(loaded), ids(activity.entries()));
    EXPECT_EQ(loaded, activity.entries());
    // The condition never holds, so this runs events for the full 300 ms and gives an unwanted
    // rewrite time to show up.
    spinUntil([] { return false; }, 300ms);
    EXPECT_EQ(contents(file_), snapshot);
    EXPECT_EQ(contents(journal_), lines);
}

// A start that finds the snapshot alone leaves its digest for the first click, which reads the
// snapshot again: the journal then names exactly the bytes on disk (SHA-256 as OpenSSL computes
// it), and a snapshot that is not the one loaded is rewritten rather than named.
TEST_F(ActivityJournalTest, ASnapshotLoadedAloneIsNamedByTheJournalOfTheFirstClick) {
    // Computes the digest without the history's own code, so an error in ActivityJournal::digest
    // cannot hide behind itself.
    const auto opensslHex = [](const std::string& bytes) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
        std::string text;
        static constexpr char digits[] = "0123456789abcdef";
        for (unsigned int i = 0; i < length; ++i) {
            // The high half of the byte comes first: 0xAF gives "a", then "f".
            text += digits[digest[i] >> 4];
            text += digits[digest[i] & 15];
        }
        return text;
    };
    {
        // The inner block ends this history before the next one opens the same file.
        Activity first(30, true, file_, PrivateFileIO::live());
        recordAndWait(first, entry("https://a.example.com/"));
    }
    const std::string snapshot = contents(file_);
    ASSERT_FALSE(fs::exists(journal_));
    {
        Activity second(30, true, file_, PrivateFileIO::live());
        recordAndWait(second, entry("https://b.example.com/"));
        // The click must go to a new journal; reading the snapshot again for its digest must not
        // change it.
        EXPECT_EQ(contents(file_), snapshot);
        const std::string lines = contents(journal_);
        EXPECT_EQ(lines.substr(0, lines.find('\n') + 1), ActivityJournal::header(opensslHex(snapshot)));
        EXPECT_EQ(ids(reloaded()), ids(second.entries()));
    }
    // The snapshot alone again, changed behind the history's back after it loaded.
    fs::remove(journal_);
    {
        Activity third(30, true, file_, PrivateFileIO::live());
        // A trailing space leaves the JSON valid and its entries the same, but the bytes, and so
        // the digest, differ from what was loaded.
        std::ofstream(file_, std::ios::binary | std::ios::app) << " ";
        recordAndWait(third, entry("https://c.example.com/"));
        EXPECT_FALSE(fs::exists(journal_)) << "a journal naming a snapshot it did not follow";
        const auto written = Activity::entriesFromFileBytes(contents(file_), true, Activity::systemNow());
        ASSERT_TRUE(written);
        // The rewritten snapshot holds the first link and the new one. The second link existed
        // only in the journal deleted above, so the third history never knew it.
        EXPECT_EQ(ids(written->entries), ids(third.entries()));
    }
}

TEST_F(ActivityJournalTest, TheJournalIsFoldedIntoASnapshotPastItsBound) {
    Activity activity(30, true, file_, PrivateFileIO::live(), nullptr, 1ms);
    recordAndWait(activity, entry("https://first.example.com/"));
    Activity::Entry large = entry("https://large.example.com/");
    // About 3,600 characters of text per entry, so forty rounds offer up to roughly 144,000, which
    // has to be enough to pass the bound.
    large.signalTexts.assign(4, std::string(900, 'x'));
    bool folded = false;
    for (int i = 0; i < 40 && !folded; ++i) {
        // Each round needs an id and a date of its own, or it would be the same entry recorded
        // again.
        large.id = QUuid::createUuid();
        large.date = Activity::systemNow();
        recordAndWait(activity, large);
        // A missing journal is the sign that it was folded. The first round does not count,
        // because there it could also mean that no journal had been started yet.
        folded = !fs::exists(journal_) && i > 0;
    }
    EXPECT_TRUE(folded) << "the journal never passed its bound";
    // The snapshot is read without a journal here, so it must hold the entries that had been only
    // in the journal.
    const auto snapshot = Activity::entriesFromFileBytes(contents(file_), true, Activity::systemNow());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(ids(snapshot->entries), ids(activity.entries()));
    // The next click starts a new journal for the new snapshot, and both load together.
    recordAndWait(activity, entry("https://after.example.com/"));
    EXPECT_TRUE(fs::exists(journal_));
    EXPECT_EQ(ids(reloaded()), ids(activity.entries()));
}

// activity.json as the history wrote it before it kept a journal (the JSON library's output).
TEST_F(ActivityJournalTest, AHistoryWrittenBeforeTheJournalLoadsAsItIs) {
    json array = json::array();
    std::vector<Activity::Entry> stored;
    for (int i = 0; i < 3; ++i) {
        // Sanitized beforehand, so that what is stored equals what a load gives back. The dates
        // lie one, two and three seconds back, which puts the array in the newest-first order the
        // history keeps.
        Activity::Entry e = Activity::sanitized(entry("https://site" + std::to_string(i) + ".example.com/", i + 1.0), true);
        e.sourceApp = "Mail";
        stored.push_back(e);
        array.push_back(treeOf(e));
    }
    const std::string old = array.dump();
    ASSERT_EQ(PrivateFile::write(old, file_), std::nullopt);

    Activity activity(30, true, file_, PrivateFileIO::live());
    EXPECT_EQ(activity.entries(), stored);
    // Loading an old file is no reason to write: no worker may be running before the first click.
    EXPECT_FALSE(activity.hasPersistenceWorker());
    recordAndWait(activity, entry("https://new.example.com/"));
    EXPECT_EQ(contents(file_), old);  // the click went to the journal
    EXPECT_TRUE(fs::exists(journal_));
    EXPECT_EQ(reloaded(), activity.entries());
}

TEST_F(ActivityJournalTest, AJournalLeftByAnInterruptedWriteLosesNothingItHadWritten) {
    Activity::Entry older = Activity::sanitized(entry("https://older.example.com/", 60), true);
    const std::string snapshot = *ActivityPersistence::encoded({older});
    ASSERT_EQ(PrivateFile::write(snapshot, file_), std::nullopt);
    std::string whole;
    // appendEncoded adds one entry without a line end, so the newline is put in by hand below.
    ASSERT_TRUE(ActivityPersistence::appendEncoded(whole, Activity::sanitized(entry("https://whole.example.com/", 30), true)));
    std::string cut;
    ASSERT_TRUE(ActivityPersistence::appendEncoded(cut, Activity::sanitized(entry("https://cut.example.com/", 10), true)));
    // A valid header, one complete line, and half of a second line with no newline, as a write cut
    // short would leave it.
    const std::string journal = ActivityJournal::header(ActivityJournal::digest(snapshot)) + whole + "\n" +
                                cut.substr(0, cut.size() / 2);
    ASSERT_EQ(PrivateFile::append(journal, journal_), std::nullopt);

    Activity activity(30, true, file_, PrivateFileIO::live());
    // The complete line and the snapshot's entry count; the half line is dropped without taking
    // the others with it.
    ASSERT_EQ(activity.entries().size(), 2u);
    EXPECT_EQ(activity.entries()[0].urlString, "https://example.com/");
    EXPECT_EQ(activity.entries()[1].id, older.id);
    // The broken journal is replaced by a snapshot holding what it had.
    ASSERT_TRUE(spinUntil([&] { return !activity.hasPersistenceWorker(); }));
    // No click was needed for this: loading a broken journal schedules the rewrite by itself.
    EXPECT_FALSE(fs::exists(journal_));
    EXPECT_EQ(ids(reloaded()), ids(activity.entries()));
}

TEST_F(ActivityJournalTest, AJournalOutlivingItsCompactionRevivesNothing) {
    // A click was appended, then removed again: the new snapshot has the very bytes of the one
    // before. The process ended after that snapshot landed and before the journal was removed.
    const Activity::Entry kept = Activity::sanitized(entry("https://kept.example.com/", 40), true);
    const Activity::Entry removed = Activity::sanitized(entry("https://removed.example.com/", 20), true);
    const std::string snapshot = *ActivityPersistence::encoded({kept});
    const std::string digest = ActivityJournal::digest(snapshot);
    std::string line;
    ASSERT_TRUE(ActivityPersistence::appendEncoded(line, removed));
    ASSERT_EQ(PrivateFile::write(snapshot, file_), std::nullopt);
    // The header's digest still matches the snapshot, because the bytes are the same as before the
    // click. The digest alone therefore cannot tell that this line is out of date.
    ASSERT_EQ(PrivateFile::append(ActivityJournal::header(digest) + line + "\n", journal_), std::nullopt);
    {
        Activity before(30, true, file_, PrivateFileIO::live());
        EXPECT_EQ(before.entries().size(), 2u);  // without the marker the line counts
    }
    // The marker, written for the same digest, says that the journal has already been folded, so
    // its lines no longer count.
    ASSERT_EQ(PrivateFile::append(ActivityJournal::marker(digest), journal_), std::nullopt);

    Activity activity(30, true, file_, PrivateFileIO::live());
    // Only the kept entry remains; the removed one would be back if the line were read once more.
    EXPECT_EQ(ids(activity.entries()), std::vector<QUuid>{kept.id});
    ASSERT_TRUE(spinUntil([&] { return !activity.hasPersistenceWorker(); }));
    EXPECT_FALSE(fs::exists(journal_));

    // A journal of another snapshot adds nothing either.
    ASSERT_EQ(PrivateFile::append(ActivityJournal::header(ActivityJournal::digest("[]")) + line + "\n", journal_),
              std::nullopt);
    // The digest of "[]" is not that of the snapshot on disk, so the line below that header is
    // ignored.
    EXPECT_EQ(ids(reloaded()), std::vector<QUuid>{kept.id});
}

TEST_F(ActivityJournalTest, RemovalsClearAndHistoryOffReachBothFiles) {
    {
        Activity activity(30, true, file_, PrivateFileIO::live());
        recordAndWait(activity, entry("https://a.example.com/"));
        const Activity::Entry second = entry("https://b.example.com/");
        recordAndWait(activity, second);
        ASSERT_TRUE(fs::exists(journal_));
        // A removal writes the whole list: the journal goes.
        activity.remove(second.id);
        ASSERT_TRUE(spinUntil([&] { return !activity.hasPersistenceWorker(); }));
        EXPECT_FALSE(fs::exists(journal_));
        EXPECT_EQ(reloaded().size(), 1u);

        recordAndWait(activity, entry("https://c.example.com/"));
        ASSERT_TRUE(fs::exists(journal_));
        // Empty until the callback has run, which tells "not answered yet" from an answer of
        // false.
        std::optional<bool> cleared;
        activity.clear([&](bool answer) { cleared = answer; });
        ASSERT_TRUE(spinUntil([&] { return cleared.has_value(); }));
        EXPECT_TRUE(*cleared);
        EXPECT_FALSE(fs::exists(file_));
        EXPECT_FALSE(fs::exists(journal_));

        // Two records build up both files again, a snapshot and then a journal, so that switching
        // history off has both to delete.
        recordAndWait(activity, entry("https://d.example.com/"));
        recordAndWait(activity, entry("https://e.example.com/"));
        ASSERT_TRUE(fs::exists(journal_));
    }
    // Zero days means no history. The constructor alone starts the removal; nothing is recorded or
    // called.
    Activity off(0, true, file_, PrivateFileIO::live());
    ASSERT_TRUE(spinUntil([&] { return !off.hasPersistenceWorker(); }));
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_FALSE(fs::exists(journal_));
}

TEST_F(ActivityJournalTest, AFailedAppendIsReportedAndTheNextWriteIsASnapshot) {
    bool failAppends = false;
    PrivateFileIO io = PrivateFileIO::live();
    // Only append is replaced; the other operations stay real. The flag is captured by reference
    // so the test can switch it while the history runs, and it is declared before the history so
    // that it outlives it.
    io.append = [&failAppends](std::string_view bytes, const fs::path& target) -> std::optional<Error> {
        if (failAppends) {
            // Part of the lines reach the file, as when the disk fills up.
            (void)PrivateFile::append(bytes.substr(0, bytes.size() / 2), target);
            return Error::posix(ENOSPC);
        }
        return PrivateFile::append(bytes, target);
    };
    Activity activity(30, true, file_, io);
    recordAndWait(activity, entry("https://a.example.com/"));
    recordAndWait(activity, entry("https://b.example.com/"));
    failAppends = true;
    // Not recordAndWait, since that helper asserts that the write succeeded.
    activity.record(entry("https://c.example.com/"));
    ASSERT_TRUE(spinUntil([&] { return !activity.hasPersistenceWorker(); }));
    EXPECT_FALSE(activity.lastPersistenceSucceeded());
    failAppends = false;
    // After a failure the journal's end is unknown, so appending to it could glue a new line to a
    // torn one. The next write is the whole list instead.
    recordAndWait(activity, entry("https://d.example.com/"));
    EXPECT_FALSE(fs::exists(journal_));  // written whole, the torn journal gone
    EXPECT_EQ(ids(reloaded()), ids(activity.entries()));
    // The entry whose append failed was still in memory, so the snapshot saved it with the rest.
    EXPECT_EQ(activity.entries().size(), 4u);
}

TEST(ActivityEncoding, EntriesEncodeAsTheJSONLibraryBuildsThem) {
    struct Case {
        const char* name;
        Activity::Entry value;
    };
    // Starts each case from the same plain entry and applies only what the case is about.
    auto with = [](std::function<void(Activity::Entry&)> change) {
        Activity::Entry e = entry("https://www.example.com/");
        change(e);
        return e;
    };
    const std::vector<Case> cases = {
        {"plain", with([](Activity::Entry&) {})},
        {"whole seconds", with([](Activity::Entry& e) { e.date = Activity::Date(Activity::Date::duration(1700000000.0)); })},
        {"before 1970", with([](Activity::Entry& e) { e.date = Activity::Date(Activity::Date::duration(-12.25)); })},
        {"every member", with([](Activity::Entry& e) {
             e.registrableDomain = "example.com";
             e.outcome = Activity::Outcome::heldOpenedAnyway;
             e.signalKinds = {Signal::Kind(1), Signal::Kind(6)};
             e.signalTexts = {"one", "two"};
             e.sourceApp = "Mail";
             e.sourceBundleID = "org.gnome.Evolution";
             e.cloudCheckSummary = "Looks fine";
         })},
        {"escapes", with([](Activity::Entry& e) {
             // The length is given by hand: "control " is 8 characters and the two control bytes
             // make 10.
             e.signalTexts = {"quote \" backslash \\ tab \t", std::string("control \x01\x1f", 10), "slash /"};
             e.cloudCheckSummary = "line\nfeed";
         })},
        {"beyond ASCII", with([](Activity::Entry& e) {
             // Text of two, three and four bytes per character in UTF-8, including one beyond the
             // 16-bit range.
             e.sourceApp = "Th\u00fcnderbird \u6f22\u5b57 \U0001F600";
             e.signalTexts = {"\u202Eright-to-left", "\u00e9"};
         })},
    };
    for (const auto& c : cases) {
        std::string line;
        ASSERT_TRUE(ActivityPersistence::appendEncoded(line, c.value)) << c.name;
        // Exceptions are off, so a malformed line gives a discarded value and fails the comparison
        // below, where the line is printed.
        const json parsed = json::parse(line, nullptr, false);
        // Trees are compared, not text, which leaves the encoder free in member order and in how
        // it writes numbers.
        EXPECT_EQ(parsed, treeOf(c.value)) << c.name << ": " << line;
    }
    std::vector<Activity::Entry> all;
    for (const auto& c : cases) all.push_back(c.value);
    const auto bytes = ActivityPersistence::encoded(all);
    ASSERT_TRUE(bytes);
    json tree = json::array();
    for (const auto& e : all) tree.push_back(treeOf(e));
    EXPECT_EQ(json::parse(*bytes), tree);
    // An empty history is a valid file with an empty array, not a failure to encode.
    EXPECT_EQ(ActivityPersistence::encoded({}), std::optional<std::string>("[]"));

    // Text that is not UTF-8 is refused, as the JSON library refuses it.
    Activity::Entry bad = entry("https://www.example.com/");
    // The bytes 0xFF and 0xFE never occur in UTF-8.
    bad.sourceApp = std::string("\xff\xfe", 2);
    std::string ignored;
    EXPECT_FALSE(ActivityPersistence::appendEncoded(ignored, bad));
    // One entry that cannot be encoded refuses the whole list, so no file is written with that
    // entry silently missing.
    EXPECT_FALSE(ActivityPersistence::encoded({bad}));
}

}  // namespace
}  // namespace gw
