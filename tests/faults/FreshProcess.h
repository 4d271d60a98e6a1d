#pragma once
// Faults in calls that a process makes only once: the system functions that the code binds by
// name are bound at their first use and kept for the life of the process, so each such call is
// failed in a process of its own. The test program runs again with only the one test and the
// fault named in its environment; the test sees that it runs as such a child, puts the fault
// in, judges its own run and ends.

#include "FaultInjection.h"

#include <optional>
#include <string>
#include <vector>

namespace wrenfault {

// In a child: the fault it is to put in (`at` 0: only count, and report the calls). Nothing in
// the test program that starts the children.
std::optional<TFault> FaultOfThisChild();
// In a child that only counts: hands its calls to the test program that started it.
void ReportCallsToParent(const std::vector<TCall>& calls);

// In the test program: the calls of the child's run of `test` without a fault.
std::vector<TCall> CallsOfChild(const std::string& test);
// Runs `test` in a child with `fault`; its output when it failed, nothing when it passed.
std::optional<std::string> FailureOfChild(const std::string& test, TFault fault);

// The calls that bind a system function by name (or load its library), by their index from 1.
std::vector<int> BindingCalls(const std::vector<TCall>& calls);

} // namespace wrenfault
