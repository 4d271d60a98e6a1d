// Origins of frame URLs and the list of "wm-ipc-origins" (pure functions). The origin function is
// also compared with headless Chromium's own parser over a larger table (tests/browser/
// origins.test.mjs, 64-bit build); these rows hold each rule in both builds.
#include "IpcOrigins.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct TOriginRow {
    const wchar_t* url;
    const wchar_t* origin; // nullptr: none of the form scheme://host
};

TEST(TupleOriginOf, GivesTheBrowsersOriginOrNone) {
    const TOriginRow rows[] = {
        {L"https://app.wrenmail.local/inbox.html?folder=1#top", L"https://app.wrenmail.local"},
        {L"HTTPS://App.Wrenmail.LOCAL/", L"https://app.wrenmail.local"},
        {L"https://app.wrenmail.local:443/", L"https://app.wrenmail.local"},
        {L"http://app.wrenmail.local:80/", L"http://app.wrenmail.local"},
        {L"wss://chat.test:443/", L"wss://chat.test"},
        {L"ftp://files.test:21/", L"ftp://files.test"},
        {L"http://app.wrenmail.local:443/", L"http://app.wrenmail.local:443"},
        {L"https://app.wrenmail.local:08443/", L"https://app.wrenmail.local:8443"},
        {L"https://app.wrenmail.local:/", L"https://app.wrenmail.local"},
        {L"https://user:secret@app.wrenmail.local/", L"https://app.wrenmail.local"},
        {L"https://app.wrenmail.local@stranger.test/", L"https://stranger.test"},
        {L"https://stranger.test\\@app.wrenmail.local/", L"https://stranger.test"},
        {L"https://stranger.test#@app.wrenmail.local", L"https://stranger.test"},
        {L"https:\\\\app.wrenmail.local\\inbox", L"https://app.wrenmail.local"},
        {L" https://app.wrenmail.\tlocal/ ", L"https://app.wrenmail.local"},
        {L"https://%61pp.wrenmail.local/", L"https://app.wrenmail.local"},
        {L"https://XN--BCHER-KVA.example/", L"https://xn--bcher-kva.example"},
        {L"https://[0:0:0:0:0:0:0:1]:443/", L"https://[::1]"},
        {L"https://[::FFFF:192.168.0.1]/", L"https://[::ffff:c0a8:1]"},
        {L"https://[2001:db8:0:0:1:0:0:1]/", L"https://[2001:db8::1:0:0:1]"},
        {L"https://0x7f.1/", L"https://127.0.0.1"},
        {L"https://2130706433/", L"https://127.0.0.1"},
        {L"https://app.wrenmail.local./", L"https://app.wrenmail.local."},
        {L"blob:https://app.wrenmail.local/7f3c9a2e", L"https://app.wrenmail.local"},
        {L"blob:HTTPS://APP.WRENMAIL.LOCAL:443/7f3c9a2e", L"https://app.wrenmail.local"},
        {L"wrenmail://UI/index.html", L"wrenmail://ui"},
        {L"wrenmail://ui:443/", L"wrenmail://ui:443"}, // a default port only for special schemes
        {L"blob:wrenmail://ui/7f3c9a2e", L"wrenmail://ui"},
        // Opaque origins, file:, and URLs the browser refuses:
        {L"about:blank", nullptr},
        {L"about:srcdoc", nullptr},
        {L"data:text/html,<p>hi</p>", nullptr},
        {L"javascript://app.wrenmail.local/%0Aalert(1)", nullptr},
        {L"file:///C:/Users/x/page.html", nullptr},
        {L"filesystem:https://app.wrenmail.local/temporary/x", nullptr},
        {L"blob:blob:https://app.wrenmail.local/x", nullptr},
        {L"blob:null/7f3c9a2e", nullptr},
        {L"wrenmail:ui", nullptr}, // no authority
        {L"mailto:someone@app.wrenmail.local", nullptr},
        {L"", nullptr},
        {L"app.wrenmail.local", nullptr},
        {L"//app.wrenmail.local/", nullptr},
        {L"https://", nullptr},
        {L"https://app.wrenmail.local:65536/", nullptr},
        {L"https://app.wrenmail.local:8o/", nullptr},
        {L"https://app^wrenmail.local/", nullptr},
        {L"https://app.wrenmail.local%2F/", nullptr},
        {L"https://1.2.3.999/", nullptr},
        {L"https://[1::2::3]/", nullptr},
        // Beyond ASCII: the engine reports the punycode form; the host maps nothing itself.
        {L"https://b\u00fccher.example/", nullptr},
        {L"https://b%C3%BCcher.example/", nullptr},
    };
    for (const TOriginRow& row : rows) {
        SCOPED_TRACE(::testing::Message() << "URL \"" << row.url << "\"");
        const std::optional<std::wstring> origin = TupleOriginOf(row.url);
        if (row.origin == nullptr) {
            EXPECT_FALSE(origin.has_value()) << "gave " << origin.value_or(L"");
        } else {
            EXPECT_EQ(origin.value_or(L"(none)"), row.origin);
        }
    }
}

TEST(ListedOriginOf, TakesAnOriginAsTheBrowserWritesItAndNothingMore) {
    const TOriginRow rows[] = {
        {L"https://app.wrenmail.local", L"https://app.wrenmail.local"},
        {L"https://app.wrenmail.local/", L"https://app.wrenmail.local"},
        {L" HTTPS://App.Wrenmail.Local:443 ", L"https://app.wrenmail.local"},
        {L"http://localhost:8080", L"http://localhost:8080"},
        {L"https://[::1]:8443", L"https://[::1]:8443"},
        {L"wrenmail://ui", L"wrenmail://ui"},
        {L"https://app.wrenmail.local/inbox.html", nullptr},
        {L"https://app.wrenmail.local//", nullptr},
        {L"https://app.wrenmail.local?x", nullptr},
        {L"https://app.wrenmail.local#x", nullptr},
        {L"https://user@app.wrenmail.local", nullptr},
        {L"blob:https://app.wrenmail.local/x", nullptr},
        {L"app.wrenmail.local", nullptr},
        {L"*.wrenmail.local", nullptr},
        {L"https://*", L"https://%2A"}, // a host of its own, no wildcard
        {L"null", nullptr},
        {L"file://", nullptr},
        {L"about:blank", nullptr},
        {L"", nullptr},
    };
    for (const TOriginRow& row : rows) {
        SCOPED_TRACE(::testing::Message() << "entry \"" << row.url << "\"");
        const std::optional<std::wstring> origin = ListedOriginOf(row.url);
        if (row.origin == nullptr) {
            EXPECT_FALSE(origin.has_value()) << "gave " << origin.value_or(L"");
        } else {
            EXPECT_EQ(origin.value_or(L"(none)"), row.origin);
        }
    }
}

TEST(ParseIpcOriginList, SplitsAtSemicolonsAndKeepsTheWellFormedEntries) {
    const TIpcOriginList list =
        ParseIpcOriginList(L"https://app.wrenmail.local; wrenmail://UI ;;app.test;https://a.test/x;"
                           L"HTTP://LOCALHOST:80/");
    EXPECT_TRUE(list.restricted);
    EXPECT_EQ(list.origins, (std::vector<std::wstring>{L"https://app.wrenmail.local",
                                                       L"wrenmail://ui", L"http://localhost"}));
}

TEST(ParseIpcOriginList, OnlyAnEmptyValueRestrictsNothing) {
    const TIpcOriginList none = ParseIpcOriginList(L"");
    EXPECT_FALSE(none.restricted);
    for (const wchar_t* url : {L"https://stranger.test/", L"about:srcdoc", L"", L"data:,x"}) {
        EXPECT_TRUE(none.Allows(url)) << url;
    }
    // A value whose every entry is malformed (or empty) never falls back to allowing all.
    for (const wchar_t* value : {L";", L" ", L"app.wrenmail.local", L"*;null"}) {
        SCOPED_TRACE(::testing::Message() << "value \"" << value << "\"");
        const TIpcOriginList list = ParseIpcOriginList(value);
        EXPECT_TRUE(list.restricted);
        EXPECT_TRUE(list.origins.empty());
        EXPECT_FALSE(list.Allows(L"https://app.wrenmail.local/"));
    }
}

TEST(TIpcOriginList, AllowsExactlyTheListedOrigins) {
    const TIpcOriginList list = ParseIpcOriginList(L"https://app.wrenmail.local;wrenmail://ui");
    const struct {
        const wchar_t* url;
        bool allowed;
    } rows[] = {
        {L"https://app.wrenmail.local/inbox.html", true},
        {L"https://APP.wrenmail.local:443/", true},
        {L"blob:https://app.wrenmail.local/7f3c9a2e", true},
        {L"wrenmail://ui/index.html", true},
        {L"http://app.wrenmail.local/", false},
        {L"https://app.wrenmail.local:8443/", false},
        {L"https://app.wrenmail.local.stranger.test/", false},
        {L"https://app.wrenmail.localhost/", false},
        {L"https://mail.app.wrenmail.local/", false},
        {L"https://wrenmail.local/", false},
        {L"https://app.wrenmail.local@stranger.test/", false},
        {L"wrenmail://uix/", false},
        {L"about:srcdoc", false},
        {L"data:text/html,x", false},
        {L"", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(list.Allows(row.url), row.allowed) << row.url;
    }
}

} // namespace
