#pragma once
// Where a program's printed text or log lines are what its user reads, the tests compare them
// whole: a whole-text comparison pins what must be absent as well as what must be there. The
// parts that vary from run to run are shown by names, here and only here.

#include <initializer_list>
#include <string>
#include <vector>

namespace wrentest {

// A part of a text that varies between runs (a folder, a path, a process id) and the name that
// expectations show it by.
struct Variable {
    std::wstring value;
    std::wstring name;
};

// `text` with every time of day "hh:mm:ss.mmm" shown as "hh:mm:ss.mmm" and every variable's value
// as its name, longer values first (a folder inside another is named by the longer). A value of
// digits only (a process id, a size) counts only as a number of its own, never as a part of a
// word, a file name or a path (a process id 32 is not the 32 of "config32.xml"), and where it
// stands right-aligned in a column (after two blanks or more) its name is right-aligned in the same
// width: columns stay as wide as printed.
std::wstring Normalised(std::wstring text, std::vector<Variable> variables = {});
std::vector<std::wstring> Normalised(std::vector<std::wstring> lines,
                                     const std::vector<Variable>& variables = {});

// The lines with each run of equal lines shown once: a line that a program repeats while it
// waits (the launcher's wait line, one every pass of its wait) stands once, however long it waited.
std::vector<std::wstring> RunsOnce(std::vector<std::wstring> lines);

// The lines joined, each ended by "\n": an expected output written as a list of lines.
std::wstring Lines(const std::vector<std::wstring>& lines);

// The parts' lines one after another: an expected output made of the parts that several share.
std::vector<std::wstring> Joined(std::initializer_list<std::vector<std::wstring>> parts);

} // namespace wrentest
