#pragma once
// Globally unique identifiers in their text form, as stored in files and tables.

#include <string>
#include <string_view>

// A new random (version 4) identifier: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
// in upper-case hex, from the cryptographic random source. Raises Exception
// when the random source fails.
std::string CreateGUIDString();

// True for a text of exactly that form (hex digits of either case).
bool IsGUIDString(std::string_view s);
