#pragma once
// One fenced example of the integrator's guide, as tests/guide/guide_examples.py reads it.

struct GuideBlock {
    int line;            // first line of the example in the guide
    const char* kind;    // the second word of the fence's info string, before ":"
    const char* bitness; // what follows ":" ("32", "64"), or empty: for both launchers
    const char* text;    // the lines of the example, each ending in a line break (UTF-8)
};
