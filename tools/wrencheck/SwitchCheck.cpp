/*
 * Explains in text how the host reads its scheme and origin list switches, and what that means for
 * frame URLs given along with them. CheckSwitches sorts the arguments, parses the schemes first,
 * derives from them the names registered as standard, and parses the origin list against those
 * names. The Explain functions then print one section each and return a bool, while the text
 * helpers beside them put a rejected entry or a missing origin into words. The bools become the
 * closing verdict and the return value. No state is kept between calls.
 */
#include "SwitchCheck.h"

#include "CustomSchemes.h"
#include "IpcOrigins.h"
#include "Report.h"
#include "Switches.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

namespace {

// wmain returns these as the process's exit code, so they must agree with kWouldStart and
// kWouldNotStart there; 2 is taken by usage errors.
constexpr int kAsMeant = 0;
constexpr int kNotAsMeant = 1;

std::wstring Quoted(std::wstring_view text) {
    return L"\"" + std::wstring(text) + L"\"";
}

std::wstring OptionWordList() {
    std::wstring words;
    for (const std::wstring_view word : kSchemeOptionWords) {
        // The separator goes before each word but the first, so two words a and b give "a, b" with
        // no trailing comma.
        words += (words.empty() ? L"" : L", ") + std::wstring(word);
    }
    return words;
}

std::wstring SchemeProblemText(const TCustomScheme& scheme) {
    switch (scheme.problem) {
    case TSchemeProblem::Empty:
        return L"an empty entry";
    case TSchemeProblem::NotASchemeName:
        return L"no scheme name (a letter, then letters, digits, \"+\", \"-\" or \".\")";
    case TSchemeProblem::BrowserScheme:
        return scheme.name + L" is a scheme of the browser's own";
    case TSchemeProblem::UnknownOption:
        // The parentheses keep the option list out of the conditional's second branch; without
        // them an empty word would be reported without the list of valid ones.
        return (scheme.word.empty() ? L"an empty option word"
                                    : Quoted(scheme.word) + L" is no option") +
               L" (" + OptionWordList() + L")";
    case TSchemeProblem::NamedBefore:
        return scheme.name + L" is named by an earlier entry, which counts";
    case TSchemeProblem::None:
        break;
    }
    // Reached for None, which ExplainSchemes does not pass as long as WellFormed() is false only
    // for entries with a problem. An enumerator added without a case here would also end up with
    // empty text.
    return {};
}

// The schemes section; false when an entry is not registered.
bool ExplainSchemes(const std::optional<std::wstring>& value,
                    const std::vector<TCustomScheme>& schemes) {
    // An absent switch and one with an empty value are told apart: only the latter goes on to the
    // section heading. Both count as success if no entry fails.
    if (!value) {
        Print(L"The client's own schemes: no --wm-custom-schemes, so the host registers none.");
        return true;
    }
    Print(L"The client's own schemes (--wm-custom-schemes " + Quoted(*value) +
          L"), registered in every child process:");
    if (schemes.empty()) {
        Print(L"  (no entry)");
    }
    bool allRegistered = true;
    for (const TCustomScheme& scheme : schemes) {
        // A rejected entry does not end the loop, so a single run names every bad entry and still
        // lists the good ones after it.
        if (!scheme.WellFormed()) {
            Print(Failed(Quoted(scheme.text) + L": " + SchemeProblemText(scheme) +
                         L"; not registered"));
            allRegistered = false;
            continue;
        }
        Print(Ok(Quoted(scheme.text) + L": " + scheme.name + L" with " +
                 SchemeOptionsText(scheme.options) +
                 (scheme.Standard()
                      ? L"; its URLs have the origin " + scheme.name + L"://<host>, without a port"
                      : L"; not standard: its URLs have no origin")));
    }
    return allRegistered;
}

// Why a URL has no origin, in the host's terms.
std::wstring NoOriginReason(std::wstring_view url, TStandardSchemes standard) {
    const std::optional<std::wstring> scheme = UrlScheme(url);
    if (!scheme) {
        return L"no scheme";
    }
    // A blob: URL takes its origin from the URL inside it, so it is handled before the tests that
    // judge by the outer scheme.
    if (*scheme == L"blob") {
        return L"the URL after \"blob:\" has none";
    }
    // The scheme could give an origin here, so the fault lies in this particular URL. Testing this
    // first also leaves only browser schemes without tuple origins for the next check.
    if (HasTupleOrigins(*scheme, standard)) {
        return L"the browser refuses it, or its host is beyond ASCII, which the host takes only in "
               L"punycode";
    }
    if (IsBrowserScheme(*scheme)) {
        return *scheme + L": URLs have an opaque origin";
    }
    return *scheme + L" is not registered as a standard scheme";
}

std::wstring ListProblemText(const TListedEntry& entry, TStandardSchemes standard) {
    if (entry.text.empty()) {
        return L"an empty entry";
    }
    const std::optional<std::wstring> scheme = UrlScheme(entry.text);
    // An optional without a value is unequal to "blob", so text without a scheme passes both
    // scheme tests and gets the general format message at the end.
    if (scheme == L"blob") {
        return L"a blob: URL, which names no origin of its own";
    }
    if (scheme && !HasTupleOrigins(*scheme, standard)) {
        return *scheme + L" is neither a special scheme nor registered as standard: its URLs have "
                         L"no origin";
    }
    return L"not an origin as the browser writes it (scheme://host, then \":port\" where the "
           L"scheme has ports, and at most one \"/\")";
}

// The origin list section; false when the list lets no frame send.
bool ExplainList(const std::optional<std::wstring>& value, const TIpcOriginList& list,
                 TStandardSchemes standard) {
    if (!value) {
        Print(L"The origin list: no --wm-ipc-origins, so script in every frame may send.");
        return true;
    }
    Print(L"The origin list (--wm-ipc-origins " + Quoted(*value) + L"):");
    for (const TListedEntry& entry : list.entries) {
        Print(entry.origin ? Ok(Quoted(entry.text) + L": " + *entry.origin)
                           : Failed(Quoted(entry.text) + L": " + ListProblemText(entry, standard)));
    }
    // One bad entry spoils the whole list: with two good entries and an unreadable third, two
    // lines are printed as accepted and the result is still false.
    if (!list.Readable()) {
        Print(L"  An entry is not an origin: the host cannot tell what the list means, and no "
              L"frame may send.");
        return false;
    }
    // A switch that is present but names nothing blocks every frame, the opposite of leaving the
    // switch out.
    if (list.entries.empty()) {
        Print(L"  The list names no origin: no frame may send.");
        return false;
    }
    Print(L"  Only script in frames of these origins may send.");
    return true;
}

// One line for a frame URL; false when its script may not send.
bool ExplainUrl(const std::wstring& url, const TIpcOriginList& list, TStandardSchemes standard) {
    const std::optional<std::wstring> origin = TupleOriginOf(url, standard);
    // This answer is what the function returns; the branches below only choose the wording. The
    // text for an unrestricted list does not consult it, so the two agree only while Allows
    // accepts every URL in that case.
    const bool allowed = list.Allows(url, standard);
    std::wstring line = L"Frame URL " + Quoted(url) + L": ";
    line += origin ? L"origin " + *origin : L"no origin (" + NoOriginReason(url, standard) + L")";
    if (!list.restricted) {
        line += L"; its script may send (no origin list)";
    } else if (allowed) {
        line += L", listed; its script may send";
    } else {
        // "Not listed" is said only if there was an origin to compare and a readable list to
        // compare it with. Otherwise the reason already stands in this line's parentheses or in
        // the list section.
        line += origin && list.Readable() ? L", not listed; its script may not send"
                                          : L"; its script may not send";
    }
    Print(line);
    return allowed;
}

} // namespace

int CheckSwitches(std::span<const std::wstring> arguments) {
    std::vector<std::wstring> switches;
    std::vector<std::wstring> urls;
    // rfind from position 0 can match only at the start, so "--" later in a URL does not make it a
    // switch. Both vectors keep the command line's order, on which the first-of-each-name rule
    // depends.
    for (const std::wstring& argument : arguments) {
        (argument.rfind(L"--", 0) == 0 ? switches : urls).push_back(argument);
    }
    const std::optional<std::wstring> schemesValue = FindSwitch(switches, L"wm-custom-schemes");
    const std::optional<std::wstring> listValue = FindSwitch(switches, L"wm-ipc-origins");
    const std::vector<TCustomScheme> schemes =
        ParseCustomSchemes(schemesValue.value_or(std::wstring()));
    // As in a child whose engine accepts every registration; one it refuses has no origin there.
    const std::vector<std::wstring> standard = StandardSchemeNames(schemes);
    const TIpcOriginList list = ParseIpcOriginList(listValue, standard);

    // Each result is stored before any is tested, so a failure in the schemes section does not
    // suppress the list section.
    const bool registered = ExplainSchemes(schemesValue, schemes);
    const bool listed = ExplainList(listValue, list, standard);
    bool allSend = true;
    for (const std::wstring& url : urls) {
        // The call stands left of &&, so each URL gets its line even after an earlier one has
        // failed; swapped, the output would stop at the first refusal.
        allSend = ExplainUrl(url, list, standard) && allSend;
    }

    std::vector<std::wstring> problems;
    if (!registered) {
        problems.push_back(L"an entry of --wm-custom-schemes is not registered");
    }
    if (!listed) {
        // A list that lets no frame send already explains the refused URLs, so the verdict names
        // this cause and leaves out the per-frame problem.
        problems.push_back(L"the origin list lets no frame send");
    } else if (!allSend) {
        problems.push_back(L"script in a frame named may not send");
    }
    if (problems.empty()) {
        Print(urls.empty() ? L"Verdict: the host reads both switches as written."
                           : L"Verdict: the host reads both switches as written, and script in "
                             L"every frame named may send.");
        return kAsMeant;
    }
    std::wstring verdict = L"Verdict: not as written: ";
    for (std::size_t i = 0; i < problems.size(); ++i) {
        // The index decides on the separator because verdict already holds its opening words; two
        // problems p and q come out as "p; q".
        verdict += (i == 0 ? L"" : L"; ") + problems[i];
    }
    Print(verdict + L".");
    return kNotAsMeant;
}
