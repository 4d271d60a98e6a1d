// Test step for the browser tests that compare the host's origin rules with Chromium's parser:
//   ipc-origin-probe <input> <output>
// reads JSON Lines {"url": "...", "list": "..."} and writes, for each, one line
// {"origin": "<the host's origin of url>" or null, "allowed": <whether that list allows url>}.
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
        const std::optional<std::wstring> origin = TupleOriginOf(url);
        const bool allowed = ParseIpcOriginList(wren::Utf16(request["list"].Text())).Allows(url);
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
