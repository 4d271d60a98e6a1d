// Test step for the browser tests that compare the host's origin rules with Chromium's parser:
//   ipc-origin-probe <input> <output>
// reads JSON Lines {"url": "...", "list": "...", "schemes": "..."} and writes, for each, one line
// {"origin": "<the host's origin of url>" or null, "allowed": <whether that list allows url>},
// where "schemes" (optional) is a value of "wm-custom-schemes": its standard schemes count as
// registered, as in a child process whose engine accepted every one.
#include "CustomSchemes.h"
#include "IpcOrigins.h"
#include "Json.h"

#include "wren/Utf8.h"

#include <fstream>
#include <optional>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        return 2;
    }
    std::ifstream input(argv[1], std::ios::binary);
    std::ofstream output(argv[2], std::ios::binary);
    if (!input || !output) {
        return 1;
    }
    std::string line;
    while (std::getline(input, line)) {
        const testengine::JsonValue request = testengine::ParseJson(line);
        const std::wstring url = wren::Utf16(request["url"].Text());
        const std::vector<std::wstring> standard =
            StandardSchemeNames(ParseCustomSchemes(wren::Utf16(request["schemes"].Text())));
        const std::optional<std::wstring> origin = TupleOriginOf(url, standard);
        const std::wstring list = wren::Utf16(request["list"].Text());
        const bool allowed = ParseIpcOriginList(list, standard).Allows(url, standard);
        testengine::JsonObject answer;
        if (origin) {
            answer.Add("origin", wren::Utf8(*origin));
        } else {
            answer.AddRaw("origin", "null");
        }
        output << answer.Add("allowed", allowed).Str() << "\n";
    }
    return output ? 0 : 1;
}
