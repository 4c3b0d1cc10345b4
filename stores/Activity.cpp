/*
 * Keeps the history of handled links in memory, newest first and capped, and mirrors it to a
 * snapshot file with a journal of later entries. Loading merges the two files, repairs or drops
 * what does not fit the rules, and notes whether the files must be written again. A change marks
 * the history dirty and starts one worker, which waits for the debounce timer and then hands steps
 * to persistence_ until nothing is dirty. Answers return through post() to the thread of context_,
 * where stepFinished() and continueWorker() decide the next step. clear(), stopPersistence() and
 * flush() cut into that loop through the same flags.
 */
#include "stores/Activity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/URLPrivacy.h"
#include "platform/AppPaths.h"
#include "stores/ActivityJournal.h"
#include "stores/ActivityPersistence.h"
#include "stores/Log.h"
#include "stores/StoredObjectArray.h"

namespace gw {

namespace {

using nlohmann::json;

// The position is the numeric value of the Outcome: storedText() indexes by it and
// outcomeFromStoredText() casts it back, so the order must follow the enum. The texts are what the
// files hold; after a change to one, loading would drop the entries stored under the old text.
constexpr std::array<std::string_view, 7> kStoredTexts = {
    "opened-quietly", "held-went-back", "held-opened-anyway", "held-trusted",
    "passed-through", "cloud-checked",  "handoff-failed",
};
constexpr double kDaySeconds = 86400;

// Bytes a code point takes inside a JSON string as the writer encodes it.
std::size_t fileBytes(char32_t codePoint) {
    // The quote, the backslash and the five control characters with a short escape take two bytes.
    // Other control characters are written as a backslash, u and four digits, which makes six; the
    // rest stand as plain UTF-8 of one to four bytes.
    switch (codePoint) {
        case '"': case '\\': case '\b': case '\f': case '\n': case '\r': case '\t': return 2;
        default: break;
    }
    if (codePoint < 0x20) return 6;
    if (codePoint < 0x80) return 1;
    if (codePoint < 0x800) return 2;
    if (codePoint < 0x10000) return 3;
    return 4;
}

// Plain printable ASCII: one character and one file byte per byte, except '"' and '\' (two).
bool isPlainASCII(std::string_view text, std::size_t& bytes) {
    bytes = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E) return false;
        // The total is complete only when the function returns true. For the three characters a"b
        // it is 4, as the quote needs its backslash.
        bytes += (c == '"' || c == '\\') ? 2 : 1;
    }
    return true;
}

// An absent text stays absent and an empty one stays empty. The loader compares the result with
// what was stored, so mixing the two up would cause needless rewrites.
std::optional<std::string> boundedOptional(const std::optional<std::string>& text, int characters,
                                           std::size_t bytes) {
    if (!text) return std::nullopt;
    return Activity::boundedText(*text, characters, bytes);
}

// Signal texts: at most 12, each bounded, all of them together within one file-byte budget. A text
// that the exhausted budget cuts to nothing is left out.
std::vector<std::string> boundedSignalTexts(const std::vector<std::string>& texts) {
    std::vector<std::string> kept;
    std::size_t budget = Activity::kSignalTextsFileBytes;
    // The index counts the texts given, not those kept, so a text that is left out still uses up
    // one of the places.
    for (std::size_t index = 0; index < texts.size() && index < Activity::kMaximumSignals; ++index) {
        std::string text = Activity::boundedText(texts[index], Activity::kSignalTextCharacters, budget);
        // A text that was empty from the start is kept; only one that the remaining budget emptied
        // is skipped, and a shorter one after it may still fit.
        if (text.empty() && !texts[index].empty()) continue;
        std::size_t used = 0;
        for (const char32_t codePoint : QString::fromStdString(text).toUcs4()) used += fileBytes(codePoint);
        // The size is unsigned, so the minimum keeps the budget from wrapping round below zero.
        budget -= std::min(budget, used);
        kept.push_back(std::move(text));
    }
    return kept;
}

// The 36-character hyphenated form, hexadecimal digits in any case.
std::optional<QUuid> uuidFromText(std::string_view text) {
    // The form is checked here because QUuid::fromString also takes a text in braces and answers a
    // null UUID, not an error, for one it cannot read.
    if (text.size() != 36) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return std::nullopt;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
    }
    return QUuid::fromString(QLatin1StringView(text.data(), static_cast<qsizetype>(text.size())));
}

// The pointer leads into the JSON object, so it is good only while that object lives unchanged. A
// missing member and one of another type both give null.
const std::string* stringMember(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return nullptr;
    return &found->get_ref<const std::string&>();
}

std::optional<std::string> optionalString(const json& object, const char* key) {
    if (const std::string* text = stringMember(object, key)) return *text;
    return std::nullopt;
}

// "signalKinds" as a list of integers; any other value (or an element that is not an integer)
// counts as no list.
std::optional<std::vector<long double>> integerList(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array()) return std::nullopt;
    std::vector<long double> values;
    for (const json& element : *found) {
        if (element.is_number_integer()) {
            // long double takes signed, unsigned and floating values alike, so the caller can test
            // the range before it narrows a value to int.
            values.push_back(element.is_number_unsigned() ? static_cast<long double>(element.get<std::uint64_t>())
                                                          : static_cast<long double>(element.get<std::int64_t>()));
        } else if (element.is_number_float()) {
            const double value = element.get<double>();
            // A whole number written as a float, such as 2.0, is accepted; 2.5 turns down the
            // whole list.
            if (!std::isfinite(value) || std::trunc(value) != value) return std::nullopt;
            values.push_back(value);
        } else {
            return std::nullopt;
        }
    }
    return values;
}

std::vector<std::string> stringList(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array()) return {};
    std::vector<std::string> texts;
    for (const json& element : *found) {
        // One element that is not a string discards the whole list, not just that element.
        if (!element.is_string()) return {};
        texts.push_back(element.get<std::string>());
    }
    return texts;
}

// Sets a regular file (never through a symbolic link) to 0600.
void makePrivate(const std::filesystem::path& file) {
    // O_NONBLOCK keeps the open from hanging on a named pipe. The type check and the mode change
    // both use the open descriptor, so they concern the same file even if the path is replaced
    // meanwhile. A failure is ignored.
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return;
    struct stat status {};
    if (::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode)) (void)::fchmod(fd.get(), 0600);
}

void sortNewestFirst(std::vector<Activity::Entry>& entries) {
    // The sort has to be stable: entries of equal date keep their order, and the loader takes a
    // changed order as a reason to rewrite the file.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Activity::Entry& a, const Activity::Entry& b) { return a.date > b.date; });
}

}  // namespace

std::string_view Activity::storedText(Outcome outcome) { return kStoredTexts[static_cast<std::size_t>(outcome)]; }

// A text outside the table gives none, and the loader then drops the entry that carries it.
std::optional<Activity::Outcome> Activity::outcomeFromStoredText(std::string_view text) {
    for (std::size_t i = 0; i < kStoredTexts.size(); ++i) {
        if (kStoredTexts[i] == text) return static_cast<Outcome>(i);
    }
    return std::nullopt;
}

std::filesystem::path Activity::url() { return AppPaths::applicationSupport() / "activity.json"; }

Activity::Date Activity::systemNow() { return std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now()); }

// Cuts a text to at most the given number of user-perceived characters and to a size in bytes as
// written in JSON, whichever is reached first. With a limit of 3 bytes the text a"b becomes a":
// one byte plus two make 3, and the b would make 4.
std::string Activity::boundedText(std::string_view text, int characters, std::size_t fileByteLimit) {
    std::size_t plainBytes = 0;
    // Short printable ASCII needs no segmentation, since each byte is one character and no newline
    // can be in it. The maximum with 0 keeps a negative count from turning into a huge unsigned
    // one.
    if (isPlainASCII(text, plainBytes) && text.size() <= static_cast<std::size_t>(std::max(characters, 0)) &&
        plainBytes <= fileByteLimit) {
        return std::string(text);
    }
    // Ill-formed UTF-8 becomes U+FFFD here, so every stored text can be written.
    QString string = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // Newlines go before the counting, so they cost one byte as a space and not two as an escape.
    string.replace(QChar('\n'), QChar(' '));
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, string);
    qsizetype kept = 0;
    std::size_t bytes = 0;
    int count = 0;
    while (count < characters) {
        const qsizetype next = graphemes.toNextBoundary();
        if (next == -1) break;
        std::size_t clusterBytes = 0;
        // The code points of a cluster are added up before the limit is tested, so an accented
        // letter or a joined emoji is kept whole or left out whole.
        for (const char32_t codePoint : QStringView(string).mid(kept, next - kept).toUcs4()) {
            clusterBytes += fileBytes(codePoint);
        }
        // The first cluster that does not fit ends the text. Trying later, smaller ones would
        // leave a gap in the middle.
        if (bytes + clusterBytes > fileByteLimit) break;
        bytes += clusterBytes;
        kept = next;
        ++count;
    }
    return string.left(kept).toStdString();
}

// Callers pass redacted text. "[web link]" (a link to a network address, or to a host that is a
// public suffix) stays what it is: redacting it again would call a real link invalid.
std::string Activity::storedLinkText(std::string_view text) {
    if (text == URLPrivacy::webLinkPlaceholder) return std::string(text);
    return URLPrivacy::redactedForStorage(text);
}

// Builds the entry anew from the fields that may be stored. With storesSourceApplication false the
// source fields are not copied and so stay absent, which is how setSourceApplicationStorage()
// strips entries already in memory.
Activity::Entry Activity::sanitized(const Entry& entry, bool storesSourceApplication) {
    Entry result;
    result.urlString = storedLinkText(entry.urlString);
    result.id = entry.id;
    result.date = entry.date;
    result.outcome = entry.outcome;
    // The domain comes from the redacted link text, so it cannot carry more than the stored link
    // itself shows.
    result.registrableDomain = URLPrivacy::publicRegistrableDomain(result.urlString);
    result.signalKinds.assign(entry.signalKinds.begin(),
                              entry.signalKinds.begin() +
                                  static_cast<std::ptrdiff_t>(std::min(entry.signalKinds.size(), kMaximumSignals)));
    result.signalTexts = boundedSignalTexts(entry.signalTexts);
    if (storesSourceApplication) {
        result.sourceApp = boundedOptional(entry.sourceApp, kSourceAppCharacters, kSourceAppFileBytes);
        result.sourceBundleID = boundedOptional(entry.sourceBundleID, kSourceBundleIDCharacters, kSourceBundleIDFileBytes);
    }
    result.cloudCheckSummary = boundedOptional(entry.cloudCheckSummary, kCloudCheckCharacters, kCloudCheckFileBytes);
    return result;
}

namespace {

// The objects of the files, newest first, read as history entries and repaired; `rewrite` starts
// as the caller found the files.
Activity::FileContents entriesFromObjects(const std::vector<json>& objects, bool rewrite,
                                          bool storesSourceApplication, Activity::Date now) {
    using Entry = Activity::Entry;
    using Outcome = Activity::Outcome;
    constexpr auto kMaximumSignals = Activity::kMaximumSignals;
    Activity::FileContents contents;
    contents.entries.reserve(objects.size());
    for (const json& object : objects) {
        const std::string* storedURL = stringMember(object, "url");
        const std::string* storedOutcome = stringMember(object, "outcome");
        const std::optional<Outcome> outcome =
            storedOutcome ? Activity::outcomeFromStoredText(*storedOutcome) : std::optional<Outcome>{};
        // Link and outcome are the two fields that cannot be made up, so an object without a valid
        // one is dropped. The fields below are repaired or emptied and the entry stays.
        if (object.empty() || !storedURL || !outcome) {
            rewrite = true;
            continue;
        }
        Entry entry;
        entry.outcome = *outcome;
        entry.urlString = Activity::storedLinkText(*storedURL);
        // The stored text goes through the same redaction as a new one. A difference means the
        // file holds something it would not be given today, so it has to be replaced.
        if (entry.urlString != *storedURL) rewrite = true;

        if (const auto values = integerList(object, "signalKinds")) {
            for (const long double value : *values) {
                // A number outside 0 to 6 is dropped and the rest of the entry kept: from 2, 7, 4
                // the kinds 2 and 4 remain and the file is marked for rewriting. The test comes
                // before the cast, which would not check the range.
                if (value >= 0 && value <= 6) {
                    entry.signalKinds.push_back(static_cast<Signal::Kind>(static_cast<int>(value)));
                } else {
                    rewrite = true;
                }
            }
            if (entry.signalKinds.size() > kMaximumSignals) {
                entry.signalKinds.resize(kMaximumSignals);
                rewrite = true;
            }
        }

        const std::string* storedID = stringMember(object, "id");
        const std::optional<QUuid> id = storedID ? uuidFromText(*storedID) : std::nullopt;
        if (id) {
            entry.id = *id;
        } else {
            // The new ID has to reach the file, or the entry would get another one at each start.
            entry.id = QUuid::createUuid();
            rewrite = true;
        }

        const auto storedDate = object.find("date");
        // Dates are seconds since the epoch as a double. Infinite values and NaN are refused
        // because the sort and the sweep compare dates; the entry then gets the current time,
        // which also keeps the next sweep from removing it.
        if (storedDate != object.end() && storedDate->is_number() && std::isfinite(storedDate->get<double>())) {
            entry.date = Activity::Date(Activity::Date::duration(storedDate->get<double>()));
        } else {
            entry.date = now;
            rewrite = true;
        }

        const std::vector<std::string> storedTexts = stringList(object, "signalTexts");
        entry.signalTexts = boundedSignalTexts(storedTexts);
        if (entry.signalTexts != storedTexts) rewrite = true;

        const std::optional<std::string> storedApp = optionalString(object, "sourceApp");
        const std::optional<std::string> storedBundle = optionalString(object, "sourceBundleID");
        // With source storage off, fields found in the file are not taken over, and the rewrite
        // removes them from the disk as well.
        if (storesSourceApplication) {
            entry.sourceApp = boundedOptional(storedApp, Activity::kSourceAppCharacters, Activity::kSourceAppFileBytes);
            entry.sourceBundleID = boundedOptional(storedBundle, Activity::kSourceBundleIDCharacters,
                                                   Activity::kSourceBundleIDFileBytes);
            if (entry.sourceApp != storedApp || entry.sourceBundleID != storedBundle) rewrite = true;
        } else if (storedApp || storedBundle) {
            rewrite = true;
        }

        const std::optional<std::string> storedCloud = optionalString(object, "cloudCheck");
        entry.cloudCheckSummary =
            boundedOptional(storedCloud, Activity::kCloudCheckCharacters, Activity::kCloudCheckFileBytes);
        if (entry.cloudCheckSummary != storedCloud) rewrite = true;

        // The domain is worked out again from the link; the stored "rd" is only compared, so a
        // wrong value corrects itself through a rewrite.
        entry.registrableDomain = URLPrivacy::publicRegistrableDomain(*storedURL);
        if (entry.registrableDomain != optionalString(object, "rd")) rewrite = true;

        contents.entries.push_back(std::move(entry));
    }
    // The IDs are noted in file order before the sort. If a position holds another ID afterwards,
    // the file was not newest first, and later appends would build on the wrong order.
    std::vector<QUuid> fileOrder;
    fileOrder.reserve(contents.entries.size());
    for (const auto& entry : contents.entries) fileOrder.push_back(entry.id);
    sortNewestFirst(contents.entries);
    for (std::size_t i = 0; i < fileOrder.size(); ++i) {
        if (contents.entries[i].id != fileOrder[i]) {
            rewrite = true;
            break;
        }
    }
    contents.needsRewrite = rewrite;
    return contents;
}

}  // namespace

std::optional<Activity::FileContents> Activity::entriesFromFileBytes(std::string_view bytes,
                                                                     bool storesSourceApplication, Date now) {
    std::optional<StoredObjectArray> array = StoredObjectArray::read(bytes, kMaximumEntries);
    if (!array) return std::nullopt;
    // An array with more objects than the cap yields the first ones only, so the file is marked
    // for rewriting to shed the others.
    return entriesFromObjects(array->objects, array->count > kMaximumEntries, storesSourceApplication, now);
}

std::optional<Activity::FileContents> Activity::entriesFromFiles(std::string_view snapshot,
                                                                 std::optional<std::string_view> journal,
                                                                 bool storesSourceApplication, Date now) {
    std::optional<StoredObjectArray> array = StoredObjectArray::read(snapshot, kMaximumEntries);
    if (!array) return std::nullopt;
    bool rewrite = array->count > kMaximumEntries;
    std::vector<json> objects;
    std::string snapshotDigest;
    // The digest is worked out only when there is a journal to match against it. Without one it
    // stays empty, and load() then uses adoptSnapshot() instead.
    if (journal) {
        snapshotDigest = ActivityJournal::digest(snapshot);
        ActivityJournal::Contents appended = ActivityJournal::read(*journal, snapshotDigest, kMaximumEntries);
        // A journal cut short, or one that follows an older snapshot, is replaced by a snapshot.
        if (!appended.intact) rewrite = true;
        // Entries were appended oldest first, each in front of the ones before: replayed, the
        // newest comes first and the list keeps its cap.
        objects.reserve(std::min(appended.objects.size() + array->objects.size(), kMaximumEntries));
        // With a snapshot of B, A and a journal of C, then D, the backward walk gives D, C, and
        // the loop below adds B, A.
        for (auto object = appended.objects.rbegin(); object != appended.objects.rend(); ++object) {
            objects.push_back(std::move(*object));
        }
    }
    for (auto& object : array->objects) {
        // The cap falls on the tail of the snapshot, so the oldest entries go. record() relies on
        // this when it cuts the list in memory without asking for a new snapshot.
        if (objects.size() >= kMaximumEntries) break;
        objects.push_back(std::move(object));
    }
    FileContents contents = entriesFromObjects(objects, rewrite, storesSourceApplication, now);
    contents.snapshotDigest = std::move(snapshotDigest);
    return contents;
}

// Limits the retention to 0 to 365 days, loads the files, and schedules a write if loading or
// sweeping changed something. An empty clock is replaced by the system clock.
Activity::Activity(std::int64_t retentionDays, bool storesSourceApplication, std::filesystem::path storageURL,
                   PrivateFileIO fileIO, Clock now, std::chrono::milliseconds debounce)
    : retentionDays_(std::clamp<std::int64_t>(retentionDays, 0, 365)),
      storesSourceApplication_(storesSourceApplication),
      storageURL_(std::move(storageURL)),
      fileIO_(std::move(fileIO)),
      now_(now ? std::move(now) : Clock(&Activity::systemNow)),
      debounce_(debounce),
      context_(std::make_unique<QObject>()),
      debounceTimer_(std::make_unique<QTimer>()) {
    persistence_ = std::make_unique<ActivityPersistence>(storageURL_, fileIO_);
    debounceTimer_->setSingleShot(true);
    debounceTimer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(debounceTimer_.get(), &QTimer::timeout, context_.get(), [this] {
        // cancelWorker() and flush() can end a wait before its time; a timeout that finds another
        // state must not start a write.
        if (worker_ != WorkerState::waiting) return;
        worker_ = WorkerState::writing;
        continueWorker();
    });

    // With history off the old file is not even read.
    if (retentionDays_ == 0) {
        scheduleWrite();  // history off: the worker removes the file
        return;
    }
    const bool rewrite = load();
    const std::size_t loaded = entries_.size();
    sweep();
    // Comparing the size shows whether the sweep took entries out; sweep() itself schedules
    // nothing.
    if (rewrite || entries_.size() != loaded) scheduleWrite();
}

Activity::~Activity() {
    // persistence_ has to go first: the calls it still runs answer through post(), which needs
    // context_. Changes still waiting for the timer are not written here; flush() does that.
    persistence_.reset();  // runs the calls already handed over
    debounceTimer_.reset();
    context_.reset();  // drops answers posted back meanwhile
}

void Activity::post(std::function<void()> action) {
    // The queued connection runs the action later on the thread of context_, never inside this
    // call, so persistence_ may answer from another thread without a lock on the history. It needs
    // that thread's event loop to run.
    QMetaObject::invokeMethod(context_.get(), std::move(action), Qt::QueuedConnection);
}

// Returns whether the files should be written again. needsSnapshot_ is cleared only when both
// files were read and nothing had to be repaired, since new entries may be appended only to such
// files.
bool Activity::load() {
    (void)PrivateFile::removeTemporaryFiles(storageURL_);
    const std::filesystem::path journalURL = ActivityJournal::url(storageURL_);
    const PrivateFile::ReadResult read = PrivateFile::readWithReason(storageURL_, kMaximumFileBytes);
    std::optional<FileContents> contents;
    switch (read.failure) {
        case PrivateFile::ReadFailure::missing:
            // A journal follows a snapshot: without one it holds nothing to keep.
            (void)fileIO_.removeIfPresent(journalURL);
            return false;
        case PrivateFile::ReadFailure::changedDuringRead:
        case PrivateFile::ReadFailure::ioError:
            // With this flag continueWorker() and flush() write nothing, so a file that could not
            // be read is not replaced by a shorter history. Entries are still recorded in memory.
            // The flag falls once a deletion succeeds, through clear() or with history off.
            keepsUnreadFile_ = true;
            Log::info("activity: history could not be read; file left in place");
            return false;
        case PrivateFile::ReadFailure::notOwned:
            keepsUnreadFile_ = true;
            Log::info("activity: history belongs to another user; file left in place");
            return false;
        case PrivateFile::ReadFailure::tooLarge: {
            // Nothing the user had is destroyed: the file goes aside under a dated name.
            Error error;
            const auto now = std::chrono::time_point_cast<std::chrono::system_clock::duration>(now_());
            if (PrivateFile::moveAside(storageURL_, "too-large", now, error)) {
                Log::info("activity: history over its size bound moved aside");
                (void)fileIO_.removeIfPresent(journalURL);
            } else {
                keepsUnreadFile_ = true;
                Log::info("activity: history over its size bound could not be moved aside; file left in place — " +
                          Log::errorShape(error));
            }
            return false;
        }
        // Something other than a regular file leaves contents empty, so the code after the switch
        // removes it like a text that cannot be read as history.
        case PrivateFile::ReadFailure::notRegularFile:
            break;
        case PrivateFile::ReadFailure::none:
            if (read.bytes) {
                bool rewrite = false;
                const std::optional<std::string> journal = loadJournal(journalURL, rewrite);
                // A journal that could not be read holds back the snapshot too. Loading the
                // snapshot alone would show a history without its newest entries and could
                // overwrite them.
                if (keepsUnreadFile_) return false;
                contents = entriesFromFiles(*read.bytes, journal, storesSourceApplication_, now_());
                if (contents) {
                    contents->needsRewrite = contents->needsRewrite || rewrite;
                    if (!contents->needsRewrite) {
                        // The files are as this history would have written them: new entries
                        // extend the journal.
                        // Without a journal the snapshot's digest is not needed yet: the first
                        // append has it computed.
                        if (!journal) {
                            persistence_->adoptSnapshot(read.bytes->size());
                        } else {
                            persistence_->adopt(std::move(contents->snapshotDigest), read.bytes->size(),
                                                journal->size());
                        }
                        needsSnapshot_ = false;
                    }
                }
            }
            break;
    }
    if (!contents) {
        // The journal goes only after the snapshot is gone, so a failed removal leaves the pair
        // together.
        if (const std::optional<Error> error = fileIO_.removeIfPresent(storageURL_)) {
            Log::info("activity: unreadable history could not be removed — " + Log::errorShape(*error));
        } else {
            Log::info("activity: unreadable history removed");
            (void)fileIO_.removeIfPresent(journalURL);
        }
        return false;
    }
    entries_ = std::move(contents->entries);
    makePrivate(storageURL_);
    return contents->needsRewrite;
}

// Gives the journal's bytes, or none in several cases that differ by side effect: a missing
// journal changes nothing, one moved aside or removed sets rewrite, and one that could not be read
// sets keepsUnreadFile_, which makes load() stop.
std::optional<std::string> Activity::loadJournal(const std::filesystem::path& journal, bool& rewrite) {
    const PrivateFile::ReadResult read = PrivateFile::readWithReason(journal, kMaximumFileBytes);
    switch (read.failure) {
        case PrivateFile::ReadFailure::none:
            return read.bytes;
        case PrivateFile::ReadFailure::missing:
            return std::nullopt;
        case PrivateFile::ReadFailure::changedDuringRead:
        case PrivateFile::ReadFailure::ioError:
        case PrivateFile::ReadFailure::notOwned:
            keepsUnreadFile_ = true;
            Log::info("activity: history could not be read; file left in place");
            return std::nullopt;
        case PrivateFile::ReadFailure::tooLarge: {
            Error error;
            const auto now = std::chrono::time_point_cast<std::chrono::system_clock::duration>(now_());
            if (PrivateFile::moveAside(journal, "too-large", now, error)) {
                Log::info("activity: history over its size bound moved aside");
                // The entries of the journal are no longer part of the history, so the snapshot is
                // written afresh and a new journal can start from it.
                rewrite = true;
            } else {
                keepsUnreadFile_ = true;
                Log::info("activity: history over its size bound could not be moved aside; file left in place — " +
                          Log::errorShape(error));
            }
            return std::nullopt;
        }
        case PrivateFile::ReadFailure::notRegularFile:
            (void)fileIO_.removeIfPresent(journal);
            rewrite = true;
            return std::nullopt;
    }
    return std::nullopt;
}

// Changes the number only. Entries leave at the next sweep(), and files change at the next write.
void Activity::setRetentionDays(std::int64_t days) { retentionDays_ = std::clamp<std::int64_t>(days, 0, 365); }

// Puts the entry in front without comparing dates, in its bounded and redacted form. It calls
// markDirty() and not scheduleWrite(), so the worker may append it to the journal and need not
// write the whole list.
void Activity::record(const Entry& entry) {
    if (retentionDays_ < 1) return;
    entries_.insert(entries_.begin(), sanitized(entry, storesSourceApplication_));
    if (entries_.size() > kMaximumEntries) entries_.resize(kMaximumEntries);
    // Counts the entries at the front that the files do not have yet; continueWorker() takes that
    // many from the list.
    pendingRecords_ = std::min(pendingRecords_ + 1, kMaximumEntries);
    markDirty();
}

void Activity::remove(const QUuid& id) {
    const std::size_t before = entries_.size();
    std::erase_if(entries_, [&id](const Entry& entry) { return entry.id == id; });
    // The journal holds added entries only, so a removal needs a whole snapshot.
    if (entries_.size() != before) scheduleWrite();
}

void Activity::setSourceApplicationStorage(bool enabled) {
    if (enabled == storesSourceApplication_) return;
    storesSourceApplication_ = enabled;
    // Switching storage on affects later entries only, as the source of earlier ones was not kept.
    if (enabled) return;
    for (auto& entry : entries_) entry = sanitized(entry, false);
    scheduleWrite();
}

// Removes the entries outside the retention window and, if some went, asks that the next write be
// a snapshot. It starts no write itself; the constructor and finishClear() schedule one where
// needed.
void Activity::sweep() {
    if (retentionDays_ < 1) {
        entries_.clear();
        pendingRecords_ = 0;
        needsSnapshot_ = true;
        return;
    }
    const Date now = now_();
    if (std::erase_if(entries_, [&](const Entry& entry) { return sweepRemoves(entry.date, retentionDays_, now); }) > 0) {
        needsSnapshot_ = true;
    }
}

// Keeps dates from retentionDays ago up to one day ahead, both ends included. With 30 days and now
// at 10,000,000 seconds the window runs from 7,408,000 to 10,086,400. The upper end removes
// entries dated by a clock that ran far ahead, which would otherwise outlive their time.
bool Activity::sweepRemoves(Date date, std::int64_t retentionDays, Date now) {
    if (retentionDays < 1) return true;
    const Date cutoff = now - Date::duration(static_cast<double>(retentionDays) * kDaySeconds);
    const Date limit = now + Date::duration(kDaySeconds);
    return date < cutoff || date > limit;
}

int Activity::checkedToday() const {
    // The day starts at local midnight by the system's calendar, not by now_, so a clock passed to
    // the constructor does not move it.
    const double start = static_cast<double>(QDate::currentDate().startOfDay().toSecsSinceEpoch());
    return static_cast<int>(std::count_if(entries_.begin(), entries_.end(), [start](const Entry& entry) {
        return entry.date.time_since_epoch().count() >= start && entry.outcome != Outcome::passedThrough;
    }));
}

int Activity::passedThroughToday() const {
    const double start = static_cast<double>(QDate::currentDate().startOfDay().toSecsSinceEpoch());
    return static_cast<int>(std::count_if(entries_.begin(), entries_.end(), [start](const Entry& entry) {
        // The opposite test to checkedToday(), so an entry of today counts in exactly one of the
        // two.
        return entry.date.time_since_epoch().count() >= start && entry.outcome == Outcome::passedThrough;
    }));
}

// MARK: persistence worker

void Activity::scheduleWrite() {
    if (!acceptsPersistence_) return;
    // For changes that the journal cannot express, such as removals and edits; the flag makes the
    // worker write the whole list.
    needsSnapshot_ = true;
    markDirty();
}

void Activity::markDirty() {
    if (!acceptsPersistence_) return;
    persistenceDirty_ = true;
    // During a clear the change is only remembered. finishClear() starts the worker, so nothing is
    // written while the files are being deleted.
    if (!clearInProgress_) startPersistenceWorkerIfNeeded();
}

void Activity::startPersistenceWorkerIfNeeded() {
    // There is one worker at a time. A change made during its wait does not restart the timer but
    // joins the write that is coming, so steady changes cannot put it off for ever.
    if (!acceptsPersistence_ || clearInProgress_ || !persistenceDirty_ || worker_ != WorkerState::none) return;
    worker_ = WorkerState::waiting;
    cancelRequested_ = false;
    // Starts as true and is combined with the result of each step, so one failure makes the answer
    // for the whole run false.
    runAnswer_ = true;
    debounceTimer_->start(debounce_);
}

void Activity::continueWorker() {
    if (!acceptsPersistence_ || clearInProgress_ || cancelRequested_ || !persistenceDirty_) {
        endWorker();
        return;
    }
    // Cleared before the step is handed over: a change made while it runs sets the flag again, and
    // the loop then takes another step.
    persistenceDirty_ = false;
    // Tested before keepsUnreadFile_, so turning history off deletes a file that could not be read
    // as well.
    if (retentionDays_ == 0) {
        needsSnapshot_ = true;
        pendingRecords_ = 0;
        persistence_->remove([this](bool succeeded) { post([this, succeeded] { stepFinished(succeeded); }); });
    } else if (keepsUnreadFile_) {
        if (!loggedKeptFile_) Log::info("activity: history not saved; the unread file was left in place");
        loggedKeptFile_ = true;
        // Nothing is dirty at this point, so the continueWorker() call inside stepFinished() ends
        // the worker and does not loop.
        stepFinished(false);
    } else if (needsSnapshot_ || pendingRecords_ == 0 || pendingRecords_ > kMaximumAppendBatch) {
        writeSnapshot();
    } else {
        // Only the new entries go over, oldest first.
        const auto count = static_cast<std::ptrdiff_t>(std::min(pendingRecords_, entries_.size()));
        // The list is newest first, so its reverse range ends with the new entries. With D, C, B,
        // A and a count of 2, the last two steps of the reverse walk are C, D.
        std::vector<Entry> appended(entries_.rend() - count, entries_.rend());
        pendingRecords_ = 0;
        persistence_->append(std::move(appended), [this](ActivityPersistence::AppendAnswer answer) {
            post([this, answer] {
                switch (answer) {
                    case ActivityPersistence::AppendAnswer::appended:
                        stepFinished(true);
                        return;
                    case ActivityPersistence::AppendAnswer::failed:
                        // The count of pending entries is already 0, so the failed ones are saved
                        // by a whole list. That happens at the next change, as the history is not
                        // marked dirty here.
                        needsSnapshot_ = true;
                        stepFinished(false);
                        return;
                    case ActivityPersistence::AppendAnswer::needsSnapshot:
                        // Nothing was written: the same step writes the list as it is now, new
                        // entries included (unless the worker is being stopped).
                        needsSnapshot_ = true;
                        if (acceptsPersistence_ && !clearInProgress_) persistenceDirty_ = true;
                        continueWorker();
                        return;
                }
            });
        });
    }
}

// The flags are cleared before the list is handed over, so what is recorded during the write
// counts for the next step.
void Activity::writeSnapshot() {
    persistenceDirty_ = false;
    needsSnapshot_ = false;
    pendingRecords_ = 0;
    persistence_->persist(entries_, kMaximumFileBytes, [this](bool succeeded) {
        post([this, succeeded] {
            if (!succeeded) needsSnapshot_ = true;  // the next change writes the whole list again
            stepFinished(succeeded);
        });
    });
}

void Activity::stepFinished(bool succeeded) {
    lastPersistenceSucceeded_ = succeeded;
    // With history off a success means the file was deleted, so there is no unread file left to
    // protect and saving is possible again if history is turned on.
    if (succeeded && retentionDays_ == 0) keepsUnreadFile_ = false;
    runAnswer_ = runAnswer_ && succeeded;
    continueWorker();
}

// The waiters are moved out first because one may register itself again while it runs. A needed
// new worker starts before they are called, so waitForWorkers() sees it and goes on waiting.
void Activity::endWorker() {
    const bool answer = runAnswer_;
    worker_ = WorkerState::none;
    cancelRequested_ = false;
    std::vector<std::function<void(bool)>> waiters = std::move(workerWaiters_);
    workerWaiters_.clear();
    if (acceptsPersistence_ && !clearInProgress_ && persistenceDirty_) startPersistenceWorkerIfNeeded();
    for (auto& waiter : waiters) waiter(answer);
}

// Calls then once no step is running. The caller must first set clearInProgress_ or unset
// acceptsPersistence_; otherwise a waiter called here, or a later change, could start a new
// worker.
void Activity::cancelWorker(std::function<void()> then) {
    switch (worker_) {
        case WorkerState::none:
            then();
            return;
        case WorkerState::waiting: {
            // Cancelled in its wait: nothing is written and no new worker starts.
            debounceTimer_->stop();
            worker_ = WorkerState::none;
            std::vector<std::function<void(bool)>> waiters = std::move(workerWaiters_);
            workerWaiters_.clear();
            for (auto& waiter : waiters) waiter(false);
            then();
            return;
        }
        case WorkerState::writing:
            // The write handed over completes; the loop stops after it.
            cancelRequested_ = true;
            // The waiter queue is run by endWorker(), which is reached when the answer of the
            // running step comes back and continueWorker() finds the cancel request.
            workerWaiters_.push_back([then = std::move(then)](bool) { then(); });
            return;
    }
}

// Ends saving for good, as nothing here turns acceptsPersistence_ on again. Changes not yet handed
// over are dropped, so a caller that wants them kept calls flush() first.
void Activity::stopPersistence(std::function<void()> done) {
    acceptsPersistence_ = false;
    persistenceDirty_ = false;
    cancelWorker([done = std::move(done)] {
        if (done) done();
    });
}

void Activity::waitForWorkers(std::function<void(bool)> done) {
    if (worker_ == WorkerState::none) {
        done(lastPersistenceSucceeded_);
        return;
    }
    // The answer passed to the waiter is ignored. It asks again, because another worker may have
    // started, and reports the result of the last step once none is left.
    workerWaiters_.push_back([this, done = std::move(done)](bool) mutable { waitForWorkers(std::move(done)); });
}

void Activity::waitForPendingWrites(std::function<void(bool)> done) {
    // This starts a missing worker but does not shorten the debounce wait; flush() writes at once.
    if (persistenceDirty_) startPersistenceWorkerIfNeeded();
    waitForWorkers(std::move(done));
}

void Activity::clear(std::function<void(bool)> done) {
    // A second clear, or one after persistence was stopped, is refused at once and leaves the
    // entries alone.
    if (!acceptsPersistence_ || clearInProgress_) {
        done(false);
        return;
    }
    clearInProgress_ = true;
    // The old entries leave the list at once but travel along in the callbacks, so finishClear()
    // can put them back if the deletion fails.
    std::vector<Entry> old = std::move(entries_);
    entries_.clear();
    persistenceDirty_ = false;
    pendingRecords_ = 0;
    needsSnapshot_ = true;  // the files are gone: the next write starts a snapshot
    // The deletion is handed over only after a running step has ended; otherwise its write could
    // bring the file back after the clear.
    cancelWorker([this, old = std::move(old), done = std::move(done)]() mutable {
        persistence_->remove([this, old = std::move(old), done = std::move(done)](bool deleted) mutable {
            post([this, deleted, old = std::move(old), done = std::move(done)]() mutable {
                finishClear(deleted, std::move(old), done);
            });
        });
    });
}

void Activity::finishClear(bool deleted, std::vector<Entry> old, const std::function<void(bool)>& done) {
    lastPersistenceSucceeded_ = deleted;
    if (deleted) {
        keepsUnreadFile_ = false;
        clearInProgress_ = false;
        if (persistenceDirty_) startPersistenceWorkerIfNeeded();  // the entries recorded meanwhile
        done(true);
        return;
    }
    // The deletion failed, so the old entries return behind those recorded meanwhile. An ID
    // already in the list is skipped, which keeps an entry from appearing twice.
    std::unordered_set<std::string> recent;
    for (const auto& entry : entries_) recent.insert(entry.id.toString().toStdString());
    for (auto& entry : old) {
        if (!recent.count(entry.id.toString().toStdString())) entries_.push_back(std::move(entry));
    }
    sortNewestFirst(entries_);
    if (entries_.size() > kMaximumEntries) entries_.resize(kMaximumEntries);
    // The retention may have changed during the clear, so the returned entries are measured
    // against the current setting.
    sweep();
    // The flag falls before scheduleWrite(), because markDirty() starts no worker while a clear is
    // in progress.
    clearInProgress_ = false;
    scheduleWrite();
    done(false);
}

// Writes pending changes on the calling thread and returns whether they were saved. After
// stopPersistence() it writes nothing and repeats the last result.
bool Activity::flush() {
    if (!acceptsPersistence_) return lastPersistenceSucceeded_;
    if (clearInProgress_ || !persistenceDirty_) {
        persistence_->waitUntilIdle();
        return lastPersistenceSucceeded_;
    }
    const bool wasWaiting = worker_ == WorkerState::waiting;
    // This call does the write that the worker was waiting to do, so the timer must not start a
    // second one.
    if (wasWaiting) debounceTimer_->stop();
    persistenceDirty_ = false;
    // Stays false when an unread file is being kept, since nothing is saved in that case.
    bool succeeded = false;
    if (retentionDays_ == 0) {
        succeeded = persistence_->removeAndWait();
        if (succeeded) keepsUnreadFile_ = false;
    } else if (!keepsUnreadFile_) {
        needsSnapshot_ = false;
        pendingRecords_ = 0;
        succeeded = persistence_->persistAndWait(entries_, kMaximumFileBytes);
        // A failed write leaves the content of the files in doubt, so no journal entry may be
        // added until a whole list is written.
        if (!succeeded) needsSnapshot_ = true;
    }
    lastPersistenceSucceeded_ = succeeded;
    if (wasWaiting) {
        // The worker never reached its own step, so the result of this write becomes its answer,
        // and endWorker() passes it to those who wait.
        runAnswer_ = succeeded;
        endWorker();
    } else if (worker_ == WorkerState::writing) {
        // A step is still under way and ends through its own answer; this result is only added to
        // the outcome of that run.
        runAnswer_ = runAnswer_ && succeeded;
    }
    return succeeded;
}

}  // namespace gw
