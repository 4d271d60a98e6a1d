// Origins of frame URLs and the list of "wm-ipc-origins" (pure functions). The origin function is
// also compared with headless Chromium's own parser over a larger table (tests/browser/
// origins.test.mjs, 64-bit build); these rows hold each rule in both builds.
#include "IpcOrigins.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// The client's schemes registered as standard in these tests, and none.
const std::vector<std::wstring> kWrenmail = {L"wrenmail"};
const std::vector<std::wstring> kNone;

struct TOriginRow {
    const wchar_t* url;
    const wchar_t* origin; // nullptr: none of the form scheme://host
};

void ExpectOrigin(const std::optional<std::wstring>& origin, const wchar_t* expected) {
    if (expected == nullptr) {
        EXPECT_FALSE(origin.has_value()) << "gave " << origin.value_or(L"");
    } else {
        EXPECT_EQ(origin.value_or(L"(none)"), expected);
    }
}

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
        {L"https://app.wrenmail.loca%6C", L"https://app.wrenmail.local"}, // an escape at the end
        {L"https://XN--BCHER-KVA.example/", L"https://xn--bcher-kva.example"},
        {L"https://[0:0:0:0:0:0:0:1]:443/", L"https://[::1]"},
        {L"https://[::FFFF:192.168.0.1]/", L"https://[::ffff:c0a8:1]"},
        {L"https://[2001:db8:0:0:1:0:0:1]/", L"https://[2001:db8::1:0:0:1]"},
        {L"https://[::1]:8443/", L"https://[::1]:8443"},
        {L"https://0x7f.1/", L"https://127.0.0.1"},
        {L"https://2130706433/", L"https://127.0.0.1"},
        {L"https://app.wrenmail.local./", L"https://app.wrenmail.local."},
        {L"blob:https://app.wrenmail.local/7f3c9a2e", L"https://app.wrenmail.local"},
        {L"blob:HTTPS://APP.WRENMAIL.LOCAL:443/7f3c9a2e", L"https://app.wrenmail.local"},
        {L"blob:  https://app.wrenmail.local/7f3c9a2e", L"https://app.wrenmail.local"},
        // Opaque origins, file:, and URLs the browser refuses:
        {L"about:blank", nullptr},
        {L"about:srcdoc", nullptr},
        {L"data:text/html,<p>hi</p>", nullptr},
        {L"javascript://app.wrenmail.local/%0Aalert(1)", nullptr},
        {L"file:///C:/Users/x/page.html", nullptr},
        {L"filesystem:https://app.wrenmail.local/temporary/x", nullptr},
        {L"blob:blob:https://app.wrenmail.local/x", nullptr},
        {L"blob:null/7f3c9a2e", nullptr},
        // A control character after "blob:" is no URL to the browser (it percent-encodes it).
        {L"blob:\x01https://app.wrenmail.local/7f3c9a2e", nullptr},
        {L"blob: \x1f https://app.wrenmail.local/7f3c9a2e", nullptr},
        {L"mailto:someone@app.wrenmail.local", nullptr},
        {L"", nullptr},
        {L"app.wrenmail.local", nullptr},
        {L"//app.wrenmail.local/", nullptr},
        {L"https://", nullptr},
        {L"https://app.wrenmail.local:65536/", nullptr},
        {L"https://app.wrenmail.local:8o/", nullptr},
        {L"https://app.wrenmail.local:8080:90/", nullptr},
        {L"https://[::1]::/", nullptr},
        {L"https://app^wrenmail.local/", nullptr},
        {L"https://app.wrenmail.local%2F/", nullptr},
        // An escape that fails on its second character, or is cut by the host's end:
        {L"https://a%6gb.test/", nullptr},
        {L"https://ab%6/", nullptr},
        {L"https://ab%6", nullptr},
        {L"https://ab%/", nullptr},
        {L"https://1.2.3.999/", nullptr},
        {L"https://[1::2::3]/", nullptr},
        // Beyond ASCII: the engine reports the punycode form; the host maps nothing itself.
        {L"https://b\u00fccher.example/", nullptr},
        {L"https://b%C3%BCcher.example/", nullptr},
    };
    for (const TOriginRow& row : rows) {
        SCOPED_TRACE(::testing::Message() << "URL \"" << row.url << "\"");
        // Registered schemes of the client's own change nothing for the browser's.
        ExpectOrigin(TupleOriginOf(row.url, kNone), row.origin);
        ExpectOrigin(TupleOriginOf(row.url, kWrenmail), row.origin);
    }
}

TEST(TupleOriginOf, AClientsSchemeIsHostOnlyWhenRegisteredStandardAndOpaqueOtherwise) {
    const TOriginRow rows[] = {
        {L"wrenmail://ui/index.html", L"wrenmail://ui"},
        {L"WrenMail://UI/index.html", L"wrenmail://ui"},
        // The engine registers the scheme without ports: whatever stands there is dropped.
        {L"wrenmail://ui:8080/", L"wrenmail://ui"},
        {L"wrenmail://ui:443/", L"wrenmail://ui"},
        {L"wrenmail://ui:8o/", L"wrenmail://ui"},
        {L"wrenmail://[::1]:80/", L"wrenmail://[::1]"},
        // As a special scheme's: slashes, user info, IPv4 forms, percent-escapes.
        {L"wrenmail:ui/index.html", L"wrenmail://ui"},
        {L"wrenmail:\\\\ui\\index.html", L"wrenmail://ui"},
        {L"wrenmail://user:pw@ui/", L"wrenmail://ui"},
        {L"wrenmail://0x7f.1/", L"wrenmail://127.0.0.1"},
        {L"wrenmail://%75i/", L"wrenmail://ui"},
        {L"blob:wrenmail://ui/7f3c9a2e", L"wrenmail://ui"},
        // The host ends at the last ":" after any "]".
        {L"wrenmail://ui:1:2/", nullptr},
        {L"wrenmail://ui:[1]/", nullptr},
        {L"wrenmail://[::1]::/", nullptr},
        {L"wrenmail://u%6gi/", nullptr},
        {L"wrenmail:///", nullptr},
        {L"wrenmail://1.2.3.999/", nullptr},
        {L"wrenmail-res://ui/", nullptr}, // not registered as standard
    };
    for (const TOriginRow& row : rows) {
        SCOPED_TRACE(::testing::Message() << "URL \"" << row.url << "\"");
        ExpectOrigin(TupleOriginOf(row.url, kWrenmail), row.origin);
        ExpectOrigin(TupleOriginOf(row.url, kNone), nullptr);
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
        {L"WRENMAIL://UI/", L"wrenmail://ui"},
        {L"wrenmail://ui:8080", nullptr}, // its URLs have no port
        {L"wrenmail://ui:", nullptr},
        {L"wrenmail-res://ui", nullptr}, // not registered as standard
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
        ExpectOrigin(ListedOriginOf(row.url, kWrenmail), row.origin);
    }
    EXPECT_EQ(ListedOriginOf(L"wrenmail://ui", kNone), std::nullopt);
}

TEST(ParseIpcOriginList, TakesEveryEntryAsWritten) {
    const TIpcOriginList list = ParseIpcOriginList(
        L"https://app.wrenmail.local; wrenmail://UI ;HTTP://LOCALHOST:80/", kWrenmail);
    EXPECT_TRUE(list.restricted);
    EXPECT_TRUE(list.Readable());
    ASSERT_EQ(list.entries.size(), 3u);
    EXPECT_EQ(list.entries[1].text, L"wrenmail://UI");
    EXPECT_EQ(list.entries[0].origin, L"https://app.wrenmail.local");
    EXPECT_EQ(list.entries[1].origin, L"wrenmail://ui");
    EXPECT_EQ(list.entries[2].origin, L"http://localhost");
}

TEST(ParseIpcOriginList, OnlyAnAbsentSwitchRestrictsNothing) {
    const TIpcOriginList none = ParseIpcOriginList(std::nullopt, kWrenmail);
    EXPECT_FALSE(none.restricted);
    for (const wchar_t* url : {L"https://stranger.test/", L"about:srcdoc", L"", L"data:,x"}) {
        EXPECT_TRUE(none.Allows(url, kWrenmail)) << url;
    }
    // A present value, even an empty one, never falls back to letting every frame send; and a
    // value with one entry that is not an origin lets no frame send, whatever the others name.
    const wchar_t* const values[] = {
        L"",
        L" ",
        L";",
        L"app.wrenmail.local",
        L"https://app.wrenmail.local;",
        L"https://app.wrenmail.local;;wrenmail://ui",
        L"https://app.wrenmail.local;app.wrenmail.local",
        L"https://app.wrenmail.local;https://app.wrenmail.local/inbox.html",
        L"https://app.wrenmail.local;wrenmail://ui:8080",
        L"https://app.wrenmail.local;wrenmail-res://ui", // an unregistered scheme
        L"https://app.wrenmail.local;*;null",
        // A host cut at a ";": the list would otherwise let "http://app" through.
        L"https://app.wrenmail.local;http://app;wrenmail.local",
    };
    for (const wchar_t* value : values) {
        SCOPED_TRACE(::testing::Message() << "value \"" << value << "\"");
        const TIpcOriginList list = ParseIpcOriginList(value, kWrenmail);
        EXPECT_TRUE(list.restricted);
        for (const wchar_t* url :
             {L"https://app.wrenmail.local/", L"http://app/", L"wrenmail://ui/index.html"}) {
            EXPECT_FALSE(list.Allows(url, kWrenmail)) << url;
        }
    }
}

TEST(TIpcOriginList, AllowsExactlyTheListedOrigins) {
    const TIpcOriginList list =
        ParseIpcOriginList(L"https://app.wrenmail.local;wrenmail://ui", kWrenmail);
    const struct {
        const wchar_t* url;
        bool allowed;
    } rows[] = {
        {L"https://app.wrenmail.local/inbox.html", true},
        {L"https://APP.wrenmail.local:443/", true},
        {L"blob:https://app.wrenmail.local/7f3c9a2e", true},
        {L"wrenmail://ui/index.html", true},
        {L"wrenmail://ui:8080/index.html", true}, // the same origin in the engine
        {L"blob:wrenmail://ui/7f3c9a2e", true},
        {L"http://app.wrenmail.local/", false},
        {L"https://app.wrenmail.local:8443/", false},
        {L"https://app.wrenmail.local.stranger.test/", false},
        {L"https://app.wrenmail.localhost/", false},
        {L"https://mail.app.wrenmail.local/", false},
        {L"https://wrenmail.local/", false},
        {L"https://app.wrenmail.local@stranger.test/", false},
        {L"blob:\x01https://app.wrenmail.local/7f3c9a2e", false},
        {L"wrenmail://uix/", false},
        {L"about:srcdoc", false},
        {L"data:text/html,x", false},
        {L"", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(list.Allows(row.url, kWrenmail), row.allowed) << row.url;
    }
    // A scheme that the engine refused to register has no origin in this process.
    EXPECT_FALSE(list.Allows(L"wrenmail://ui/index.html", kNone));
    EXPECT_TRUE(list.Allows(L"https://app.wrenmail.local/", kNone));
}

} // namespace
