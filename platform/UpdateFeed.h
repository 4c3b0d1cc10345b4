// The signed update feed: a small JSON object naming the newest published version and the page
// of its release notes, e.g.
//
//   {"version": "1.4.0", "release_notes": "https://glintwatch.example/changelog#1.4.0"}
//
// published beside a detached Ed25519 signature of its exact bytes ("<feed>.sig", the signature
// in standard Base64). Keys other than these two are ignored, so later feeds may add some. The
// feed only ever tells the user about a version; nothing is downloaded or run because of it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace gw {

struct UpdateFeed {
    static constexpr std::size_t maximumFeedBytes = 16'384;
    static constexpr std::size_t maximumSignatureFileBytes = 256;
    static constexpr std::size_t maximumVersionBytes = 64;
    static constexpr std::size_t maximumReleaseNotesBytes = 2'048;

    std::string version;
    std::string releaseNotesURL;

    // The feed, when the signature file holds a valid signature of exactly these feed bytes under
    // the Base64 public key (an acceptable Ed25519 key: canonical, not of small order), and the
    // feed then reads as a feed (parse). No JSON is read before the signature verifies.
    static std::optional<UpdateFeed> verify(std::string_view feed, std::string_view signatureFile,
                                            std::string_view publicKeyBase64, std::string_view siteOrigin);

    // The feed's values from already verified bytes: at most maximumFeedBytes of UTF-8 JSON, an
    // object without repeated keys, "version" a version text, "release_notes" an https address
    // of at most 2,048 bytes with the origin of siteOrigin.
    static std::optional<UpdateFeed> parse(std::string_view feed, std::string_view siteOrigin);

    // The 32 key bytes of a strict Base64 text naming an acceptable Ed25519 public key.
    static std::optional<std::string> publicKey(std::string_view base64);

    // 1 to 4 dot-separated numbers of 1 to 9 ASCII digits, without leading zeros ("0" itself is
    // fine), at most 64 bytes: "1", "1.4", "1.4.0", "2.0.0.17".
    static bool isVersion(std::string_view text);
    // Negative, zero or positive as a is older than, the same as or newer than b, comparing the
    // numbers in order (missing ones count as 0: "1.4" equals "1.4.0"). Absent unless both are
    // version texts.
    static std::optional<int> compareVersions(std::string_view a, std::string_view b);

    bool operator==(const UpdateFeed&) const = default;
};

}  // namespace gw
