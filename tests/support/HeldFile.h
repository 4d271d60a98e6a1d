#pragma once
// A file held open by the test the way another program may hold it while the program under test
// reads it; released when the owner goes.

#include "wren/Handles.h"

#include <string>

namespace wrentest {

// Open without any sharing: every other open of the file fails with ERROR_SHARING_VIOLATION.
wren::UniqueHandle HoldWithoutSharing(const std::wstring& path);

// Open with full sharing and every byte locked (LockFileEx, exclusive): others open it, and
// their reads fail with ERROR_LOCK_VIOLATION where the system enforces byte-range locks.
wren::UniqueHandle HoldLocked(const std::wstring& path);

// Whether this system refuses a read of a locked range through another handle (Windows does;
// Wine's locks stop other LockFileEx calls only). Found out once on a scratch file.
bool LocksRefuseReads();

} // namespace wrentest
