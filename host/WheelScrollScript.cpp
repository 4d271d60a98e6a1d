/*
 * Builds JavaScript source by placing decimal numbers and a boolean literal between fixed
 * wide-string pieces. The long text sets up window.wmSetWheelScroll and a wheel listener that
 * scrolls by lines; its sync() attaches or detaches the listener from the mode, the line count and
 * the system flag. The short text calls that function to change the count afterwards. Running the
 * long text again in the same context returns early, so the first run's mode and flag stay in
 * force.
 */
#include "WheelScrollScript.h"

#include <initializer_list>
#include <string_view>

namespace {

// The native distance per notch above which the automatic mode takes a notch over; the host's
// probe of the system setting uses the same threshold.
constexpr std::int32_t AutoMaxPx = 200;
// Both mode numbers go into the script's sync() test, which then reads: mode === 1 || (mode !== 2
// && (cfgLines > 0 || sysLarge)).
constexpr std::int32_t ModeAlways = 1;
constexpr std::int32_t ModeNever = 2;

std::wstring Decimal(std::int32_t value) {
    return std::to_wstring(value);
}

// Joins the pieces with nothing between them, so the result stays one line.
std::wstring Join(std::initializer_list<std::wstring_view> pieces) {
    std::wstring text;
    for (std::wstring_view piece : pieces) {
        text.append(piece);
    }
    return text;
}

// Fixed pieces of the script. Each piece carries its own indenting blanks; none may hold a line
// break or a line comment.
constexpr std::wstring_view Head =
    L"(function () {"
    L"  if (typeof window === 'undefined' || !window.addEventListener) return;"
    L"  if (window.wmSetWheelScroll) return;"
    L"  var CHROMIUM_PX_PER_LINE = 100 / 3;"
    L"  var AUTO_MAX_PX = ";
constexpr std::wstring_view AfterAutoMax = L";"
                                           L"  var FALLBACK_LINE_PX = 19;"
                                           L"  var cfgLines = ";
constexpr std::wstring_view AfterLines = L";"
                                         L"  var mode = ";
constexpr std::wstring_view AfterMode = L";"
                                        L"  var sysLarge = ";
// scrollTarget climbs from the event's target through scrollable ancestors, the document's root
// and reachable parent frames to the first that can still move that way; with none, the browser
// keeps the event. For one notch up, wheelDeltaY 120 gives 1 tick, so 3 lines of 20 px lower
// scrollTop by 60. With no count set, a native 500 px per notch becomes 500 / (100 / 3) = 15
// lines, while 200 px or less stays native, even in mode 1.
constexpr std::wstring_view Body =
    L";"
    L"  var attached = false;"
    L"  window.wmSetWheelScroll = function (lines) {"
    L"    cfgLines = (typeof lines === 'number' && lines > 0) ? lines : 0;"
    L"    sync();"
    L"  };"
    L"  function lineHeightOf(el) {"
    L"    try {"
    L"      var style = window.getComputedStyle(el && el.nodeType === 1 ? el : document.body);"
    L"      var h = parseFloat(style.lineHeight);"
    L"      if (!(isFinite(h) && h > 0)) h = parseFloat(style.fontSize) * 1.2;"
    L"      if (!(isFinite(h) && h > 0)) return FALLBACK_LINE_PX;"
    L"      return h;"
    L"    } catch (err) {"
    L"      return FALLBACK_LINE_PX;"
    L"    }"
    L"  }"
    L"  function canMove(el, up) {"
    L"    return up ? el.scrollTop > 0 : el.scrollTop + el.clientHeight < el.scrollHeight - 1;"
    L"  }"
    L"  function styleOf(el) {"
    L"    var view = el.ownerDocument ? el.ownerDocument.defaultView : null;"
    L"    if (!view) return null;"
    L"    try {"
    L"      return view.getComputedStyle(el);"
    L"    } catch (err) {"
    L"      return null;"
    L"    }"
    L"  }"
    L"  function frameElementOf(doc) {"
    L"    try {"
    L"      return doc.defaultView ? doc.defaultView.frameElement : null;"
    L"    } catch (err) {"
    L"      return null;"
    L"    }"
    L"  }"
    L"  function scrollTarget(node, up) {"
    L"    var el = node;"
    L"    while (el) {"
    L"      if (el.nodeType === 1) {"
    L"        var style = styleOf(el);"
    L"        var oy = style ? style.overflowY : '';"
    L"        if ((oy === 'auto' || oy === 'scroll' || oy === 'overlay') &&"
    L"            el.scrollHeight > el.clientHeight + 1 && canMove(el, up)) return el;"
    L"      }"
    L"      if (el.parentElement) {"
    L"        el = el.parentElement;"
    L"        continue;"
    L"      }"
    L"      var doc = el.ownerDocument || document;"
    L"      var root = doc.scrollingElement || doc.documentElement;"
    L"      if (root && root.scrollHeight > root.clientHeight + 1 && canMove(root, up)) return "
    L"root;"
    L"      var fe = frameElementOf(doc);"
    L"      if (!fe) return null;"
    L"      el = fe;"
    L"    }"
    L"    return null;"
    L"  }"
    L"  function onWheel(e) {"
    L"    if (e.defaultPrevented || e.ctrlKey || e.altKey || e.metaKey) return;"
    L"    var ticks = e.wheelDeltaY ? e.wheelDeltaY / 120 : 0;"
    L"    if (ticks === 0) return;"
    L"    var lines = cfgLines;"
    L"    if (lines <= 0) {"
    L"      if (e.deltaMode !== 0) return;"
    L"      var nativePx = Math.abs(e.deltaY) / Math.abs(ticks);"
    L"      if (!isFinite(nativePx) || nativePx <= AUTO_MAX_PX) return;"
    L"      lines = nativePx / CHROMIUM_PX_PER_LINE;"
    L"    }"
    L"    var el = scrollTarget(e.target, ticks > 0);"
    L"    if (!el) return;"
    L"    var px = ticks * lines * lineHeightOf(el);"
    L"    e.preventDefault();"
    L"    el.scrollTop -= px;"
    L"  }"
    L"  function sync() {"
    L"    var want = mode === ";
constexpr std::wstring_view AfterAlways = L" || (mode !== ";
// The listener must not be passive, or preventDefault() in onWheel would be ignored and the native
// scroll would be added to the script's own.
constexpr std::wstring_view Tail =
    L" && (cfgLines > 0 || sysLarge));"
    L"    if (want === attached) return;"
    L"    if (want) window.addEventListener('wheel', onWheel, { passive: false });"
    L"    else window.removeEventListener('wheel', onWheel, { passive: false });"
    L"    attached = want;"
    L"  }"
    L"  sync();"
    L"})();";

} // namespace

std::wstring BuildWheelScrollScriptText(std::int32_t lines, std::int32_t mode, bool sysLarge) {
    const std::wstring_view large = sysLarge ? L"true" : L"false";
    // Each value completes the statement that the piece before it leaves open, so the order is
    // fixed. The strings from Decimal are temporaries that last until this full expression ends,
    // which keeps the views valid while Join copies them.
    return Join({Head, Decimal(AutoMaxPx), AfterAutoMax, Decimal(lines), AfterLines, Decimal(mode),
                 AfterMode, large, Body, Decimal(ModeAlways), AfterAlways, Decimal(ModeNever),
                 Tail});
}

std::wstring BuildWheelLinesUpdateScript(std::int32_t lines) {
    // The test makes this a no-op where the long script has not run. A count of 0 or less is
    // stored as 0, which in automatic mode without the large flag detaches the listener.
    return L"if (window.wmSetWheelScroll) window.wmSetWheelScroll(" + Decimal(lines) + L");";
}
