#include "uSignCheck.h"

// Placeholder until the signature check lands: nothing passes.
bool CheckFileSignature(const std::wstring&, const std::wstring&) { return false; }
