// The user's association list ($XDG_CONFIG_HOME/mimeapps.list), edited line by line. Naming a
// default rewrites only the lines of the keys that change: the type's key in [Default
// Applications], the ID first in its [Added Associations] list and out of its [Removed
// Associations] one. The default is written in the one form both GLib and xdg-utils read
// (platform/XdgUtilsDefault.h): every line of the key becomes "TYPE=ID" from its first column, with
// a ";" after the ID where a carriage return ends the line, and should a group heading with white
// space before it still lead xdg-utils to another line, the headings lose that white space. Taking an application out rewrites only the lines that listed it. Every other
// line (other types, comments, blank lines, their order, their line ends) stays byte for byte. A list is
// written only when GLib's key-file reader accepts it (GIO ignores one it refuses, xdg-mime does not), and
// never when it is another user's or not a regular file: those are left as they are and reported. A list
// that is a symbolic link (a dotfile manager's) to a regular file of this user's is that file: it is
// edited where it lies and the link stays. A write is atomic (a temporary beside the file, synced,
// renamed over it, the folder synced) and keeps the file's mode and group; a new list is 0600. The
// write goes through the folder opened when the list was read, so a folder on its path that is
// moved or replaced meanwhile cannot lead it elsewhere.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stores/Error.h"

namespace gw {

class AssociationFile {
public:
    // Nothing when GLib's key-file reader would refuse the text.
    static std::optional<AssociationFile> parse(std::string_view text);

    // The raw value of the key as GLib reads it (the last line of the key in the group wins), or
    // nothing.
    std::optional<std::string> value(std::string_view group, std::string_view key) const;
    // The line GLib reads the key from (the key's last line in the group), counted from 1, with its
    // text (without its line end) in `text`; 0 when the key is not there.
    std::size_t lineOf(std::string_view group, std::string_view key, std::string* text = nullptr) const;
    // The key's value becomes `value` (already in key-file form): its last line is rewritten from
    // the "=" on; a missing key is added after the group's last key, a missing group at the end.
    void set(std::string_view group, std::string_view key, std::string_view value);
    // Every line of the key in the group goes.
    void remove(std::string_view group, std::string_view key);

    // Names desktopID the default for each type, as GIO's own setter does (in the form xdg-utils
    // read too), and nothing else.
    // Types and IDs hold no character the list's syntax reserves (callers check). Without
    // `associate` only the default is named: no [Added Associations] line gains the ID (for an
    // application whose own entry takes the types, as a browser handed the role back does).
    void makeDefault(const std::vector<std::string>& types, const std::string& desktopID, bool associate = true);
    // Takes desktopID out of every key of [Default Applications] and [Added Associations] it is
    // listed in, on every line of the key; a line left listing nothing goes. Other lines stay.
    void removeApplication(const std::string& desktopID);

    std::string text() const;
    // The items of a list value as written (escapes kept): split at each ";" no backslash escapes.
    static std::vector<std::string> items(std::string_view value);

    // Why a list was left as it was.
    enum class Outcome {
        written,
        unchanged,     // it named the default already, or (a removal) never named the ID
        symbolicLink,  // the list is a link that leads to no file (it points nowhere, or in a loop)
        notParsed,     // GLib's reader refuses it: it is not Glintwatch's to repair
        notOwnFile,    // not a regular file, or another user's (the list or the file its link leads to)
        failed,        // reading or writing failed (`error`)
    };
    struct Result {
        Outcome outcome = Outcome::failed;
        std::optional<Error> error;  // for every outcome but written and unchanged, as GLib shapes it
        // The file read: the list, or the file its link leads to; for a refusal, the one at fault.
        std::filesystem::path file{};
        int systemError = 0;    // symbolicLink, notOwnFile, failed: the errno value, when one is known
        std::size_t line = 0;   // notParsed: the first line GLib refuses, counted from 1 (0: none alone)
        std::string lineText{};  // and that line as read, without its line end
        // notParsed: what is wrong there.
        enum class Fault {
            notASetting,     // not a key and value, a [group] heading or a comment
            byteOrderMark,   // the file starts with a UTF-8 byte-order mark, which GLib does not skip
            beforeAnyGroup,  // a key and value before the first [group] heading
        } fault = Fault::notASetting;
        bool changed() const { return outcome == Outcome::written || outcome == Outcome::unchanged; }
    };

    // The user's list GIO writes defaults to.
    static std::filesystem::path userList();
    // Reads the list at `list` (a missing one is empty), names desktopID the default for each type
    // and writes it back. A type or ID with a reserved character is refused (failed, EINVAL).
    static Result setDefault(const std::filesystem::path& list, const std::vector<std::string>& types,
                             const std::string& desktopID, bool associate = true);
    // Reads the list at `list` (a missing one is unchanged), takes desktopID out of it and writes
    // it back when that changed anything. The same refusals as setDefault.
    static Result removeFrom(const std::filesystem::path& list, const std::string& desktopID);
    // The lines of the list at `list` that name desktopID in a key's value, counted from 1, with the
    // file read (the list, or the file its link leads to) in `file`. A list that is missing, a link
    // that leads to no file, or a folder names nothing (nothing reads it as a list); another user's
    // list is read as it is. One that cannot be read is not checked: `checked` is false and
    // `systemError` says why.
    struct Naming {
        std::vector<std::size_t> lines;
        bool checked = true;
        int systemError = 0;
    };
    static Naming linesNaming(const std::filesystem::path& list, const std::string& desktopID,
                              std::filesystem::path* file = nullptr);
    // The same for a list's text, whether GLib reads it or not.
    static std::vector<std::size_t> linesNaming(std::string_view text, const std::string& desktopID);
    // Whether a default could be named in the list at `list`: unchanged when it could (a missing
    // list too), else the refusal setDefault would meet. Nothing is written.
    static Result check(const std::filesystem::path& list);
    // Words for a log line or the install's output: "is a symbolic link", ...
    static std::string_view describe(Outcome outcome);
    // The refusal in one English clause, after the file's name: "has a line GLib cannot read (line
    // 3: \"…\")", "is a symbolic link to …, which does not exist", ...
    static std::string explain(const Result& result);
    // The first line GLib's reader refuses in `text`, counted from 1, with its text (without its
    // line end) in `line`; 0 when GLib reads every line.
    static std::size_t refusedLine(std::string_view text, std::string* line);
    // A line as the user may be shown it: at most 60 bytes (cut at a character), control bytes
    // written as "\xNN".
    static std::string shownLine(std::string_view line);

    // Runs `hook` in every rewrite after the list was read and before it is written; empty: none.
    static void setBeforeWriteForTesting(std::function<void()> hook);

private:
    struct Line {
        std::string raw;  // with its line end
        enum class Kind { other, group, entry } kind = Kind::other;
        std::string name;          // the group's name, or the entry's key
        std::size_t valueAt = 0;   // where an entry's value starts in raw
        std::size_t valueEnd = 0;  // where it ends (before the line end)
        std::string group;         // the group an entry belongs to
    };
    static Line classify(std::string raw, const std::string& group);
    // Every line of the type's key in [Default Applications] becomes "TYPE=ID" (a missing key is
    // added as set() adds it).
    void writeDefault(const std::string& type, const std::string& desktopID);
    // Whether xdg-utils read desktopID as the type's default in this text.
    bool xdgUtilsRead(const std::string& type, const std::string& desktopID) const;
    // Reads, edits and writes back the list at `list` with the refusals both operations share.
    template <typename Edit>
    static Result rewrite(const std::filesystem::path& list, Edit&& edit);

    std::vector<Line> lines_;
};

}  // namespace gw
