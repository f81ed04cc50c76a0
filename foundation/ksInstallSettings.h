#pragma once
// Settings of the installation that stand in for values the program would
// otherwise fix in code (default program-database password, built-in
// administrator name, cipher passphrases, access keys). They are read from
// section [Installation] of "Installation.ini" in the program folder, which the
// installer writes; installations that share files or encrypted data use the
// same values.

#include <string>

// The setting's value, or def when the file or the key is missing.
std::string InstallSetting(const std::string& key, const std::string& def = "");
