#pragma once
// Password hashes of the local host system's users: PBKDF2-HMAC-SHA256 with a
// random salt per password. The stored text carries its own parameters,
// "$pbkdf2-sha256$<iterations>$<salt>$<hash>" (salt and hash in base64), so the
// work factor can grow without invalidating stored passwords.

#include <string>

// Iterations of newly made hashes.
inline constexpr int HostPasswordIterations = 600000;

// A new salted hash of the password; raises ECipherError when the crypto
// library fails.
std::string HashHostPassword(const std::string& password, int iterations = HostPasswordIterations);
// True when the password gives the stored hash. The comparison takes the same
// time wherever the hashes differ; a malformed stored text never matches.
bool CheckHostPassword(const std::string& password, const std::string& storedHash);
